#pragma once

#include <thread>
#include <vector>

// Runs body(0) to body(count - 1) at once, each on a thread of its own, and waits for them.
template <typename Body>
void OnThreads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (std::thread& thread : threads) thread.join();
}
