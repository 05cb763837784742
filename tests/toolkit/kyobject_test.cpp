/*
 * Checks the shared base classes: reference counting, state bits and, at compile time, that the
 * toolkit's types cannot be copied.
 */
#include "toolkit/kyobject.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "on_threads.h"
#include "toolkit/kyevent.h"
#include "toolkit/kylistt.h"
#include "toolkit/kymempool.h"
#include "toolkit/kypacketlist.h"
#include "toolkit/kysignal.h"
#include "toolkit/kystreamqueue.h"
#include "toolkit/kythreadpool.h"
#include "toolkit/kytimemask.h"
#include "toolkit/kyxml.h"

namespace zolbase {
namespace {

// True only when no type in the list has a copy constructor or a copy assignment.
template <typename... T>
constexpr bool kNoneCopyable = ((!std::is_copy_constructible_v<T> &&
                                 !std::is_copy_assignable_v<T>)&&...);

// A type here that becomes copyable stops the build.
static_assert(kNoneCopyable<IKYRef, IKYState, IKYMessage, CKYMutex, CKYGuard, CKYEvent, CKYList,
                            CKYListOBJ, CKYListT<int>, CKYListP<CKYObject>, CKYQueue, IKYSignal,
                            CKYThreadWorker, CKYThreadPool, CKYThreadPoolEx, CKYXmlNode,
                            IKYSpacePool, IKYMemPoolFix, CPacket, CKYPacketList, INETPacketQueue,
                            CKYNetStreamQueue, CKYTimeMaskBIT, CKYTimeMaskValue>);

TEST(KYRef, CountsFromOneOnAnyThreadAndNeverDeletes) {
  IKYRef ref;
  OnThreads(4, [&](int) {
    for (int i = 0; i < 10000; ++i) ref.AddRef();
    for (int i = 0; i < 10000; ++i) ref.Release();
  });
  // The balanced calls above leave the initial count of one, so this gives 2. Reaching 0 must not
  // delete the object, which is a local variable and is read once more.
  EXPECT_EQ(ref.AddRef(), 2);
  EXPECT_EQ(ref.Release(), 1);
  EXPECT_EQ(ref.Release(), 0);
  EXPECT_EQ(ref.GetRef(), 0);
}

TEST(KYState, BitNumbersWrapAndTheErrorStandsApart) {
  IKYState state;
  EXPECT_EQ(state.SetError(-7), -7);
  // Bit numbers wrap at 32, so 33 means bit 1, or 0x2. ResetState below takes a whole value
  // instead: 5 sets bits 0 and 2.
  EXPECT_EQ(state.SetState(33), 0x2u);
  EXPECT_EQ(state.SetState(31), 0x80000002u);
  EXPECT_TRUE(state.CheckState(1));
  EXPECT_FALSE(state.CheckState(0));
  EXPECT_EQ(state.ClearState(33), 0x80000000u);
  EXPECT_EQ(state.ResetState(5), 5u);
  EXPECT_EQ(state.GetState(), 5u);
  EXPECT_EQ(state.GetError(), -7);
}

}  // namespace
}  // namespace zolbase
