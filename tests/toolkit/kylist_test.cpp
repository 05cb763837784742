/*
 * Tests the typed, untyped, object and pointer lists. A long seeded run mirrors each operation on
 * a vector and compares both after every step. The remaining tests cover missing items and
 * ownership, where Tracked writes its id into a vector on destruction, so both the fact and the
 * order of deletion can be checked.
 */
#include "toolkit/kylist.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "captured_log.h"
#include "toolkit/kylistt.h"

namespace zolbase {
namespace {

using testing::ElementsAre;

// Records its destruction.
struct Tracked : CKYObject {
  // Keeps a reference, so the vector has to outlive the object.
  Tracked(std::vector<int>& deleted, int id) : deleted(deleted), id(id) {}
  ~Tracked() override { deleted.push_back(id); }

  std::vector<int>& deleted;
  int id;
};

TEST(KYList, AgreesWithAVectorOverASeededRun) {
  CKYListT<int> list(3);
  std::vector<int> model;
  std::mt19937 random(7);
  for (int value = 0; value < 5000; ++value) {
    const int index = model.empty() ? 0 : random() % model.size();
    const KYPosition pos = list.FindIndex(index);
    // An empty list draws only from the four ways of adding. Otherwise five of nine draws remove,
    // so the list stays short and keeps returning to empty.
    const int operation = random() % (model.empty() ? 4 : 9);
    int removed = -1;
    // The list call is an argument, so it has filled removed before this body compares it with the
    // model and erases the entry.
    const auto expect_removed = [&](int32_t result, size_t at) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(removed, model[at]);
      model.erase(model.begin() + at);
    };
    const auto expect_added = [&](KYPosition added, size_t at) {
      EXPECT_EQ(added, list.FindIndex(at));
      model.insert(model.begin() + at, value);
    };
    switch (operation) {
      case 0:
        expect_added(list.AddHead(value), 0);
        break;
      case 1:
        expect_added(list.AddTail(value), model.size());
        break;
      case 2:
        expect_added(list.InsertPrev(pos, value), index);
        break;
      case 3:
        // On an empty list pos is null, and the new item becomes the first.
        expect_added(list.InsertNext(pos, value), pos ? index + 1 : 0);
        break;
      case 4:
        expect_removed(list.RemoveHead(removed), 0);
        break;
      case 5:
        expect_removed(list.RemoveTail(removed), model.size() - 1);
        break;
      case 6:
        expect_removed(list.RemoveAt(pos, removed), index);
        break;
      case 7:
        // Each value is added only once, so removal by value can only hit this index.
        expect_removed(list.Remove(removed = list[index]), index);
        break;
      default:
        // Removal by position does not hand the item back, so it is read beforehand.
        list.GetAt(pos, removed);
        expect_removed(list.Remove(pos), index);
    }

    // Walking both ways catches a wrong backward link that a forward walk would miss.
    std::vector<int> forwards, backwards;
    for (auto at = list.GetHead(); at; at = list.GetNext(at))
      list.GetAt(at, forwards.emplace_back());
    for (auto at = list.GetTail(); at; at = list.GetPrev(at))
      list.GetAt(at, backwards.emplace_back());
    std::reverse(backwards.begin(), backwards.end());
    ASSERT_EQ(forwards, model);
    ASSERT_EQ(backwards, model);
    ASSERT_EQ(list.GetCount(), model.size());
  }
}

TEST(KYList, TypedListReportsWhatIsMissing) {
  CKYListT<int> list;
  int item = 0;
  EXPECT_EQ(list.GetAtHead(item), -9);
  EXPECT_EQ(list.GetAtTail(item), -9);
  EXPECT_EQ(list.RemoveHead(item), -9);
  EXPECT_EQ(list.RemoveTail(item), -9);
  list.AddTail(5);
  EXPECT_EQ(list.GetAt(nullptr, item), -4);
  EXPECT_EQ(list.RemoveAt(nullptr, item), -1);
  EXPECT_EQ(list.Remove(KYPosition{}), -1);
  EXPECT_EQ(list.Remove(6), -11);
  // Writing to an index out of range is logged and must leave the existing item alone. The prefix
  // match leaves the logged line number open.
  EXPECT_THAT(CapturedLog([&] { list[1] = 9; }),
              testing::StartsWith("kylistt====>(Func = zolbase::CKYListT::operator[], line = "));
  EXPECT_EQ(list[0], 5);
}

TEST(KYList, UntypedListFindsTheFirstOccurrenceAndGivesNullOutOfRange) {
  int a = 0, b = 0, absent = 0;
  CKYList list;
  // The items are local variables, which the list must not free.
  list.SetAutoDel(false);
  EXPECT_EQ(list.RemoveHead(), nullptr);
  for (int* item : {&a, &b, &b}) list.AddTail(item);
  EXPECT_EQ(list.GetIDX(&b), 1);
  EXPECT_EQ(list.GetIDX(&absent), -1);
  EXPECT_EQ(list.Find(&b), list.GetNext(list.GetHead()));
  EXPECT_EQ(list[2], &b);
  EXPECT_EQ(list[3], nullptr);
  EXPECT_EQ(list[-1], nullptr);
}

TEST(KYList, DiscardedItemsAreFreedAndHandedBackOnesAreNot) {
  std::vector<int> deleted;
  {
    CKYListOBJ list;
    // Converted to the base class first, because RemoveHead's result is cast back to CKYObject
    // rather than to Tracked.
    for (int id = 0; id < 6; ++id) list.AddTail(static_cast<CKYObject*>(new Tracked(deleted, id)));
    // Declared after the list and so destroyed before it, which puts id 0 ahead of 1, 2 and 3 in
    // the final order.
    const std::unique_ptr<CKYObject> head(static_cast<CKYObject*>(list.RemoveHead()));
    EXPECT_EQ(list.RemoveFromTailNum(2), 2u);
    EXPECT_THAT(deleted, ElementsAre(5, 4));
  }
  EXPECT_THAT(deleted, ElementsAre(5, 4, 0, 1, 2, 3));

  CKYList blocks;  // the leak checker watches these
  for (int i = 0; i < 11; ++i) blocks.AddTail(ZOLMalloc(8));
  // Asking for more than there is removes all 11. The block added next is left for the destructor
  // to free.
  EXPECT_EQ(blocks.RemoveFromTailNum(20), 11u);
  blocks.AddTail(ZOLMalloc(8));
}

TEST(KYList, PointerListFreesOnlyWithAutoDeleteAndAKind) {
  std::vector<int> deleted;
  Tracked kept(deleted, -1);
  {
    // The second list has a kind but no auto delete, the third auto delete but no kind, so neither
    // may delete what it holds.
    CKYListP<Tracked> owning(0, kListDeletesItems), not_yet(0, kListDeletesItems), kindless;
    owning.SetAutoDel(true);
    kindless.SetAutoDel(true);
    for (auto* list : {&owning, &not_yet, &kindless}) list->AddTail(&kept);
    for (int id : {1, 2}) owning.AddTail(new Tracked(deleted, id));
    // Removing by item leaves the object alive, which matters here because kept is a local
    // variable.
    EXPECT_EQ(owning.Remove(&kept), 0);
    // Removing by position deletes id 2 at once, and id 1 follows with the list, hence 2 before 1.
    EXPECT_EQ(owning.Remove(owning.GetTail()), 0);

    CKYListP<char> raw(0, kListFreesItems);
    raw.SetAutoDel(true);
    raw.AddTail(static_cast<char*>(ZOLMalloc(8)));
  }
  EXPECT_THAT(deleted, ElementsAre(2, 1));
}

}  // namespace
}  // namespace zolbase
