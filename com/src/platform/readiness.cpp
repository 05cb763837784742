/*
 * Waits for sockets with poll(). Poll merges its entries into one sorted list of requests, sleeps
 * in ResumedPoll, then finds each entry's socket again and hands back the bits that this entry
 * wanted. WaitFor takes the same path for a single socket, without the merging.
 */
#include "platform/readiness.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace platform {
namespace {

pollfd Request(Socket socket, int wanted) {
  const int events = (wanted & kReadable ? POLLIN : 0) | (wanted & kWritable ? POLLOUT : 0);
  return {socket, static_cast<short>(events), 0};
}

// Errors come first and make every wanted call count as ready, since it would return at once:
// wanted kReadable with POLLERR gives 1 | 4 = 5.
int ReadyBits(const pollfd& answer, int wanted) {
  if (answer.revents & POLLNVAL) return kInError;
  if (answer.revents & POLLERR) return wanted | kInError;
  if (answer.revents & POLLHUP) return wanted;
  return wanted &
         ((answer.revents & POLLIN ? kReadable : 0) | (answer.revents & POLLOUT ? kWritable : 0));
}

std::vector<pollfd>::iterator PlaceOf(std::vector<pollfd>& requests, Socket socket) {
  // A binary search, which holds only while the requests stay in ascending order; MergedRequests
  // inserts at this very place to keep them so.
  return std::partition_point(requests.begin(), requests.end(),
                              [socket](const pollfd& request) { return request.fd < socket; });
}

// One request for each socket, in ascending order: the system refuses more requests than the
// process may have descriptors.
std::vector<pollfd> MergedRequests(const std::vector<PollEntry>& entries) {
  std::vector<pollfd> requests;
  requests.reserve(entries.size());
  for (const PollEntry& entry : entries) {
    const pollfd request = Request(entry.socket, entry.wanted);
    const auto place = PlaceOf(requests, entry.socket);
    if (place != requests.end() && place->fd == entry.socket) {
      place->events |= request.events;
    } else {
      requests.insert(place, request);
    }
  }
  return requests;
}

int ResumedPoll(pollfd* requests, size_t count, int64_t timeout_ms) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  // Anything below -1 becomes an endless wait, and anything above INT_MAX is cut to fit poll's
  // int.
  int left = static_cast<int>(std::clamp<int64_t>(timeout_ms, kWaitForever, INT_MAX));
  const auto deadline = steady_clock::now() + milliseconds(left);
  for (;;) {
    const int result = poll(requests, count, left);
    if (result >= 0 || errno != EINTR) return result;
    if (left > 0) {
      // Rounded up, so that 0.4 ms left waits 1 ms rather than ending early. A wait of 0 or -1 is
      // repeated unchanged.
      const auto rest = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
      left = static_cast<int>(std::max<int64_t>(rest.count(), 0));
    }
  }
}

}  // namespace

int Poll(std::vector<PollEntry>& entries, int64_t timeout_ms) {
  std::vector<pollfd> requests = MergedRequests(entries);
  const bool failed = ResumedPoll(requests.data(), requests.size(), timeout_ms) < 0;
  int count = 0;
  for (PollEntry& entry : entries) {
    // Entries are counted, not sockets: two ready entries for one socket add 2.
    entry.ready = failed ? 0 : ReadyBits(*PlaceOf(requests, entry.socket), entry.wanted);
    if (entry.ready) ++count;
  }
  return failed ? -1 : count;
}

int WaitFor(Socket socket, int wanted, int64_t timeout_ms) {
  pollfd request = Request(socket, wanted);
  return ResumedPoll(&request, 1, timeout_ms) < 0 ? -1 : ReadyBits(request, wanted);
}

}  // namespace platform
