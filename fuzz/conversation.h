#pragma once

#include <algorithm>
#include <deque>
#include <utility>

#include "harness.h"

namespace zolcloud::fuzz {

// The two ends of a transport, with the input in charge of their users, the clock and the network
// between them. Each step starts with a byte: the end that acts in its lowest bit, and a Step
// above.
class Conversation {
 public:
  virtual ~Conversation() = default;

  void Play(Script& script) {
    for (int steps = 0; steps < kMaxSteps && !script.empty(); ++steps) {
      const uint8_t byte = script.U8();
      PlayStep(static_cast<Step>((byte >> 1) % kSteps), byte & 1, script);
      CheckBounds();
    }
  }

 protected:
  static constexpr size_t kMaxDatagramSize = 1472;

  virtual void Send(int end, size_t size) = 0;
  // Whatever else a user can do.
  virtual void Use(int end, Script& script) = 0;
  virtual void Tick(uint32_t millis) = 0;
  virtual void Input(int end, ByteView datagram) = 0;
  // A datagram that the other end never sent.
  virtual void InputForged(int end, ByteView datagram) = 0;
  // A well-formed datagram whose numbers are offsets from those that the end expects. `shift` is
  // added to its sequence number.
  virtual Bytes Forge(int end, Script& script, uint32_t shift) = 0;
  virtual void CheckBounds() = 0;

  // A full network drops the datagram.
  void Transmit(int from, ByteView datagram) {
    FUZZ_CHECK(datagram.size() <= kMaxDatagramSize);
    if (flying_.size() < kMaxFlying) flying_.emplace_back(1 - from, Copy(datagram));
  }

  // What is on its way arrives, in order. The answers stay on their way.
  void DeliverAll() {
    for (const auto& [to, datagram] : std::exchange(flying_, {})) Input(to, datagram);
  }

 private:
  // seeds.py has the same numbers.
  enum Step { kSend, kUse, kTick, kDeliverAll, kRepeatOne, kLose, kForge, kRaw, kRounds, kSteps };

  static constexpr int kMaxSteps = 128;
  static constexpr size_t kMaxFlying = 512;

  void PlayStep(Step step, int end, Script& script) {
    switch (step) {
      case kSend:
        return Send(end, script.U16());
      case kUse:
        return Use(end, script);
      case kTick:
        return Tick(script.U16());
      case kDeliverAll:
        return DeliverAll();
      case kRepeatOne:
        return RepeatOne(script.U8());
      case kLose:
        return Lose(script.U8());
      case kForge:
        return Flood(end, script);
      case kRounds:
        return Rounds(end, script);
      default:
        return InputForged(end, Copy(script.Take(script.U8())));
    }
  }

  // A copy of one datagram overtakes all others.
  void RepeatOne(size_t index) {
    if (index >= flying_.size()) return;
    const auto [to, datagram] = flying_[index];
    Input(to, datagram);
  }

  void Lose(size_t count) {
    flying_.erase(flying_.begin(), flying_.begin() + std::min(count, flying_.size()));
  }

  // A long, steady stretch: the number of rounds, the time and the bytes of each, and the largest
  // datagram that the path carries meanwhile.
  void Rounds(int end, Script& script) {
    const uint32_t count = std::min<uint32_t>(script.U16(), round_allowance_);
    const uint32_t millis = script.U16();
    const size_t size = script.U8();
    const auto too_large = [largest = script.U16()](const auto& datagram) {
      return datagram.second.size() > largest;
    };
    round_allowance_ -= count;
    for (uint32_t i = 0; i < count; ++i) {
      if (size > 0) Send(end, size);
      Tick(millis);
      flying_.erase(std::remove_if(flying_.begin(), flying_.end(), too_large), flying_.end());
      DeliverAll();
      DeliverAll();
    }
  }

  // A count and a stride, then what Forge reads.
  void Flood(int end, Script& script) {
    const uint32_t count = std::min<uint32_t>(script.U16(), flood_allowance_);
    const uint32_t stride = script.U16();
    flood_allowance_ -= count;
    for (uint32_t i = count; i > 0; --i) {
      Script same = script;
      InputForged(end, Forge(end, same, i * stride));
    }
    InputForged(end, Forge(end, script, 0));
  }

  std::deque<std::pair<int, Bytes>> flying_;  // with the end that each goes to
  // These keep a run short, and still let it pass every limit of the protocols.
  uint32_t flood_allowance_ = 8192;
  uint32_t round_allowance_ = 600;
};

}  // namespace zolcloud::fuzz
