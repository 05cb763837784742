/*
 * Runs an action with time stamps off and returns what it printed on standard output, so tests can
 * compare exact text.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "toolkit/kylog.h"

// What the action logs, without time stamps.
template <typename Action>
std::string CapturedLog(Action action) {
  zolbase::KYDBG_EnablePrint(0, zolbase::kPrintTimeStamp);
  testing::internal::CaptureStdout();
  action();
  zolbase::KYDBG_EnablePrint(zolbase::kPrintTimeStamp, zolbase::kPrintTimeStamp);
  return testing::internal::GetCapturedStdout();
}
