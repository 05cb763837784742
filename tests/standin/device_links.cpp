/*
 * Cuts each stream's bytes into link packets, dials a TCP server for a connect request that it can
 * serve, and carries data between the two sides. Client bytes pass through OnBytes, OnPacket and
 * OnData into a link's to_server buffer; server bytes are read in Pump and leave as data packets.
 * Closing is spread over several calls: the packet and read handlers only set flags on the link,
 * and Pump, which must therefore run repeatedly, later drops the links that are finished.
 */
#include "standin/device_links.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>

namespace standin {
namespace {

using zolcloud::Bytes;
using zolcloud::ByteView;

// A link packet is read and written here as a row of little-endian words.
enum Word { kSizeWord = 1, kCommandWord = 5, kDestinationWord = 10, kChannelWord = 16 };
constexpr uint32_t kFlag = 0xFFFFFFFF;
constexpr uint32_t kRequest = 0x00000100;  // the version, below the response flag
constexpr uint32_t kResponse = 0x00010100;
constexpr uint32_t kConnect = 0x120101;
constexpr uint32_t kDisconnect = 0x120102;
constexpr uint32_t kData = 0x120103;
// Twelve words, the length of a disconnect packet. With that much present, words 0 to 11 can be
// read before the kind of packet is known.
constexpr size_t kShortestPacket = 48;
constexpr size_t kDataHeadSize = 56;

constexpr size_t kLongestPacket = 32000;  // of ours; it fills whole KCP segments
constexpr size_t kMaxWaitingForServer = 256 * 1024;
// How long a server may go on sending after the client has gone.
constexpr std::chrono::seconds kLinger{2};

uint32_t WordAt(ByteView packet, size_t index) {
  return zolcloud::LoadLe32(packet.data() + 4 * index);
}

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes bytes(4 * words.size());
  size_t index = 0;
  for (const uint32_t word : words) zolcloud::StoreLe32(&bytes[4 * index++], word);
  return bytes;
}

Bytes DisconnectPacket(uint32_t to, uint32_t from) {
  return Words({kFlag, 48, 0, 0, kRequest, kDisconnect, 0, 0, 0, 8, to, from});
}

// The size word counts the whole packet, the tenth word only what follows the first 40 bytes. For
// a payload of 100 bytes they are 156 and 116.
Bytes DataHead(uint32_t to, uint32_t from, uint32_t sequence, size_t payload_size) {
  const auto n = static_cast<uint32_t>(payload_size);
  return Words({kFlag, n + 56, 0, 0, kRequest, kData, sequence, 0, 0, n + 16, to, from, n, 0});
}

bool Equal(ByteView a, ByteView b) { return a.AsText() == b.AsText(); }

int DialServer(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in server{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}, {}};
  if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

DeviceLinks::DeviceLinks(DeviceState& device, uint32_t conv, Output output)
    : device_(device),
      output_(std::move(output)),
      transport_(DeviceTransport::Create(device.options, conv, *this)),
      packet_(kLongestPacket) {}

DeviceLinks::~DeviceLinks() {
  for (const Link& link : links_) Drop(link);
}

// Leaves the entry in links_, so the caller must erase it or be about to destroy the list.
void DeviceLinks::Drop(const Link& link) {
  close(link.fd);
  --device_.stats.links_open;
}

// The limit is checked before bytes are taken, not while they are stored, so a buffer can end up
// above it.
bool DeviceLinks::CanReceive(uint32_t stream) const {
  return std::none_of(links_.begin(), links_.end(), [stream](const Link& link) {
    return link.stream == stream && link.to_server.size() >= kMaxWaitingForServer;
  });
}

void DeviceLinks::OnBytes(uint32_t stream, ByteView bytes) {
  Bytes& unparsed = unparsed_[stream];
  unparsed.insert(unparsed.end(), bytes.begin(), bytes.end());
  ByteView rest = unparsed;
  while (rest.size() >= kShortestPacket) {
    const size_t size = WordAt(rest, kSizeWord);
    if (WordAt(rest, 0) != kFlag || size < kShortestPacket) {
      ++device_.stats.malformed;
      // Without a believable size there is no telling where the next packet starts, so everything
      // buffered for the stream goes.
      rest = {};
    } else if (size <= rest.size()) {
      if (!OnPacket(stream, rest.Sub(0, size))) ++device_.stats.malformed;
      rest = rest.Sub(size);
    } else {
      break;
    }
  }
  // Keeps only the unfinished tail. Of 100 bytes that begin with a 76-byte packet, 24 stay for the
  // next call. The erase must wait until here, because rest points into this buffer.
  unparsed.erase(unparsed.begin(), unparsed.end() - rest.size());
}

void DeviceLinks::OnStreamClosed(uint32_t stream) {
  unparsed_.erase(stream);
  // The links stay in the list, so that Pump can still deliver what waits for their servers.
  for (Link& link : links_) link.client_closed |= link.stream == stream;
}

bool DeviceLinks::OnPacket(uint32_t stream, ByteView packet) {
  const uint32_t command = WordAt(packet, kCommandWord);
  if (command == kConnect) return OnConnect(stream, packet);
  if (command != kData && command != kDisconnect) return false;

  // A client that closes before our reply has reached it names only its own id.
  const uint32_t client_id = WordAt(packet, kDestinationWord + 1);
  const auto link = std::find_if(links_.begin(), links_.end(), [&](const Link& candidate) {
    return candidate.stream == stream && candidate.client_id == client_id &&
           !candidate.client_closed;
  });
  // Packets for a link that is gone or already closed by the client are ignored, not counted as
  // malformed, since they may have crossed with a close.
  if (link == links_.end()) return true;
  if (command == kData) return OnData(*link, packet);
  // Set before the format is checked, so even a disconnect that counts as malformed closes the
  // link.
  link->client_closed = true;
  return Equal(packet, DisconnectPacket(link->own_id, client_id)) ||
         Equal(packet, DisconnectPacket(0, client_id));
}

bool DeviceLinks::OnConnect(uint32_t stream, ByteView packet) {
  if (packet.size() != 76) return false;
  const uint32_t client_id = WordAt(packet, kDestinationWord);
  // The shift binds tighter than the mask: 0x30 gives channel 3. So does 0x31, but the packet
  // rebuilt below holds 0x30 and the comparison rejects it.
  const uint32_t channel = WordAt(packet, kChannelWord) >> 4 & 15;
  const auto connect_packet = [&](uint32_t kind, uint32_t result, uint32_t own_id) {
    return Words({kFlag, 76, 0, 0, kind, kConnect, 0, 0, result, 36, client_id, 0, 0, 0,  // head
                  0, 0, channel << 4, 0, own_id});
  };
  // Comparing with a rebuilt request checks every byte at once, including the words that must be
  // zero.
  if (!Equal(packet, connect_packet(kRequest, 0, 0))) return false;

  DeviceStats& stats = device_.stats;
  stats.last_channel = channel;
  const auto server = device_.channels.find(channel);
  const int fd =
      device_.refuse_links || server == device_.channels.end() ? -1 : DialServer(server->second);
  if (fd < 0) {
    ++stats.links_refused;
    transport_->Send(stream, connect_packet(kResponse, 1, 0));
    return true;
  }
  ++stats.links_opened;
  ++stats.links_open;
  links_.push_back({stream, client_id, next_link_id_++, fd});
  transport_->Send(stream, connect_packet(kResponse, 0, links_.back().own_id));
  return true;
}

bool DeviceLinks::OnData(Link& link, ByteView packet) {
  const ByteView payload = packet.Sub(kDataHeadSize);
  // The expected sequence starts at 0 and moves on even when the packet is then rejected. The
  // sizes in the head are checked too, as they are rebuilt from the payload that really came.
  const Bytes head = DataHead(link.own_id, link.client_id, link.received_packets++, payload.size());
  if (!Equal(packet.Sub(0, kDataHeadSize), head)) return false;
  link.to_server.insert(link.to_server.end(), payload.begin(), payload.end());
  WriteToServer(link);
  return true;
}

bool DeviceLinks::WantsToRead(const Link& link) const {
  // Not reading while the transport is full lets the socket's buffer fill up, which slows the
  // server down. Once the client has closed, nothing is sent on, so the room no longer matters.
  return !link.server_closed && (link.client_closed || transport_->CanSend(link.stream));
}

void DeviceLinks::Watch(std::vector<pollfd>& watched) const {
  for (const Link& link : links_) {
    const short events = (WantsToRead(link) ? POLLIN : 0) | (link.to_server.empty() ? 0 : POLLOUT);
    // A socket with no wanted events is left out, because poll reports errors and hang-ups
    // regardless and would return at once.
    if (events != 0) watched.push_back({link.fd, events, 0});
  }
}

void DeviceLinks::Pump() {
  for (auto link = links_.begin(); link != links_.end();) {
    WriteToServer(*link);
    if (WantsToRead(*link)) ReadFromServer(*link);
    // Checked after the write and the read, so a link that has just handled its last bytes goes in
    // the same round.
    if (IsFinished(*link)) {
      Drop(*link);
      link = links_.erase(link);
    } else {
      ++link;
    }
  }
  // Links take turns at being first, since the first may use up the room that all share.
  if (!links_.empty()) links_.splice(links_.end(), links_, links_.begin());
  transport_->Update();
}

// Reads the payload in behind room for the head, so that one buffer holds the whole packet without
// moving the payload. One read takes at most 32000 - 56 = 31944 bytes.
void DeviceLinks::ReadFromServer(Link& link) {
  const ssize_t size =
      recv(link.fd, &packet_[kDataHeadSize], kLongestPacket - kDataHeadSize, MSG_DONTWAIT);
  if (size < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Zero is the server's orderly end, and a negative size here is a real error; both close the
  // link.
  link.server_closed = size <= 0;
  // Read only to be thrown away: closing with unread bytes would reset the connection, and with
  // it the client's last bytes.
  if (link.client_closed) return;
  if (link.server_closed) {
    // The disconnect packet has to go before the stream is closed, behind all data sent earlier.
    transport_->Send(link.stream, DisconnectPacket(link.client_id, link.own_id));
    transport_->Close(link.stream);
    return;
  }
  const Bytes head = DataHead(link.client_id, link.own_id, link.sent_packets++, size);
  std::copy(head.begin(), head.end(), packet_.begin());
  transport_->Send(link.stream, ByteView(packet_).Sub(0, kDataHeadSize + size));
}

void DeviceLinks::WriteToServer(Link& link) {
  Bytes& waiting = link.to_server;
  if (!waiting.empty()) {
    const ssize_t sent = send(link.fd, waiting.data(), waiting.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      waiting.erase(waiting.begin(), waiting.begin() + sent);
    } else if (errno != EAGAIN && errno != EINTR) {
      // The server can take no more. Keeping the bytes would leave the link unfinished for good,
      // since IsFinished waits for an empty buffer.
      waiting.clear();
    }
  }
  // Ends only the sending half, once the last waiting byte has been handed to the kernel; the
  // server may still answer. The time is set once and starts the linger.
  if (waiting.empty() && link.client_closed && !link.shut_down_at) {
    shutdown(link.fd, SHUT_WR);
    link.shut_down_at = std::chrono::steady_clock::now();
  }
}

bool DeviceLinks::IsFinished(const Link& link) {
  // A server that has stopped sending may still be reading, so the bytes that wait for it are
  // written first.
  if (link.server_closed) return link.to_server.empty();
  if (!link.shut_down_at || std::chrono::steady_clock::now() - *link.shut_down_at < kLinger) {
    return false;
  }
  int unsent = 0;
  // Bytes handed to the kernel may not have reached the server yet. The link stays until this
  // count is 0, even after the linger.
  ioctl(link.fd, SIOCOUTQ, &unsent);
  return unsent == 0;
}

}  // namespace standin
