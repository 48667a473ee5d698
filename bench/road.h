// What the benchmark roads share: the changes of the eight streamed scalars of
// Redundancy::RedundancyStatus, the baselines' plain receiving state with its observer, and the
// record and Protocol Buffers encodings of one change.
#pragma once

#include <varnel/Varnel.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "change.pb.h"

namespace road {

// An observer of the baselines, defined in listener.cpp; counted like the library's observers, so
// that a hand-written walk can keep the ones it calls alive.
struct Listener {
  virtual ~Listener() = default;
  virtual void onMaster() = 0;
  virtual void onChange(int attr) = 0;
  virtual void onNotificationException(int attr) = 0;
  void reference() { ++references; }
  void release() {
    if (--references == 0) delete this;
  }
  unsigned references = 1;
};
Listener* newListener();

constexpr int kScalars = 8;
constexpr int kIds[kScalars] = {258, 259, 261, 262, 263, 265, 266, 267};

// The value of scalar k in round r (r from 1): every round changes all eight, and round 1 changes
// each away from the entity's default.
inline unsigned valueOf(int k, unsigned r) {
  bool const odd = r & 1;
  switch (k) {
    case 0: return odd ? Redundancy::rpr : Redundancy::sso;
    case 1: return odd ? Redundancy::standby : Redundancy::active;
    case 2: return odd;
    case 3: return odd ? Election::active : Election::standby;
    case 4: return r;
    case 5: return odd ? Election::standby : Election::active;
    case 6: return odd ? Election::inserted : Election::poweredOff;
    default: return odd;
  }
}

// Round r on the entity: eight changes, each notified.
inline void changeAll(Redundancy::RedundancyStatus& s, unsigned r) {
  s.protocolIs(static_cast<Redundancy::RedundancyProtocol>(valueOf(0, r)));
  s.modeIs(static_cast<Redundancy::RedundancyMode>(valueOf(1, r)));
  s.switchoverCapableIs(valueOf(2, r));
  s.hwModeIs(static_cast<Election::RedundancyMode>(valueOf(3, r)));
  s.activeCellIdIs(valueOf(4, r));
  s.peerModeIs(static_cast<Election::RedundancyMode>(valueOf(5, r)));
  s.peerStateIs(static_cast<Election::PeerState>(valueOf(6, r)));
  s.peerActiveIs(valueOf(7, r));
}

// The baselines' receiving side: the eight values, each change compared, stored and notified.
struct Mirror {
  unsigned values[kScalars] = {};
  Listener* listener = newListener();
  unsigned long applied = 0;
  ~Mirror() { delete listener; }

  void apply(int attr, unsigned value) {
    int k;
    switch (attr) {
      case 258: k = 0; break;
      case 259: k = 1; break;
      case 261: k = 2; break;
      case 262: k = 3; break;
      case 263: k = 4; break;
      case 265: k = 5; break;
      case 266: k = 6; break;
      case 267: k = 7; break;
      default: return;
    }
    if (values[k] == value) return;
    values[k] = value;
    ++applied;
    listener->onChange(attr);
  }
};

// The libVarnel roads' observer of the mirror: counts every change of the eight scalars; the last
// of a round also reaches roundEnd().
struct Watch : Redundancy::RedundancyStatus::Notifiee {
  void onProtocol() override { ++applied; }
  void onMode() override { ++applied; }
  void onSwitchoverCapable() override { ++applied; }
  void onHwMode() override { ++applied; }
  void onActiveCellId() override { ++applied; }
  void onPeerMode() override { ++applied; }
  void onPeerState() override { ++applied; }
  void onPeerActive() override {
    ++applied;
    roundEnd();
  }
  virtual void roundEnd() {}
  std::uint64_t applied = 0;
};

// The raw road's record: 32 bytes, the change in place.
struct Record {
  std::uint64_t entity;
  std::int32_t attr;
  std::uint32_t value;
  unsigned char pad[16];
};
static_assert(sizeof(Record) == 32);

// A Protocol Buffers change behind its length (one byte): appended at `to`, giving the bytes written;
// parsed from `from` when whole within n bytes, giving the bytes it took (0: not whole yet).
inline std::size_t changeAppend(varnelbench::Change const& change, unsigned char* to) {
  auto const size = static_cast<unsigned char>(change.ByteSizeLong());
  to[0] = size;
  change.SerializeWithCachedSizesToArray(to + 1);
  return std::size_t{1} + size;
}
inline std::size_t changeParse(varnelbench::Change& change, unsigned char const* from, std::size_t n) {
  if (n < 1 || n < std::size_t{1} + from[0]) return 0;
  if (!change.ParseFromArray(from + 1, from[0])) throw std::runtime_error("not a change");
  return std::size_t{1} + from[0];
}
inline void changeIs(varnelbench::Change& change, std::uint64_t entity, int attr, unsigned value) {
  change.set_entity(entity);
  change.set_attr(attr);
  change.set_value(value);
}

}  // namespace road
