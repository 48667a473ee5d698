// The input of the inbuffer target: the ring's capacity (1 + the first byte modulo 64), then
// operations, each an operation byte (opOf) and its operands.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stream_model.h"

namespace fuzz {

enum InOp : unsigned char {
  opEnq,              // a length byte, then that many bytes (as far as the input goes)
  opBool,
  opU32,
  opString,
  opSeconds,
  opEntityId,
  opTypeId,
  opSection,
  opPiece,            // into the iterator the target keeps
  opHeader,           // nextMsgHeader
  opAnchor,           // a size byte, then one reading operation within ConnectionInSizeAnchor
  opLimit,            // readLimitIs(a byte)
  opFrameEnd,
  opPayloadPosition,  // payloadPositionIs(a byte)
  opEndOfInput,
  opEntity,           // nextEntity: the demuxer streams a Config as 3:0 and a Status as 5:0
  opStatus,           // nextEntity<Varnel::Status>: the Config is the wrong type
  opModuloCount,      // the operations above, which a byte below extraOpsFrom chooses by its modulo
  opU8 = opModuloCount,
  opCount
};

// The bytes from here on choose among the operations added later, so that the bytes below keep the
// operation they always chose and recorded inputs test what they were recorded for.
inline constexpr unsigned char extraOpsFrom = 14 * opModuloCount;
static_assert(extraOpsFrom + opCount - opModuloCount <= 256, "every operation has a byte");

inline unsigned opOf(unsigned char b) {
  return b < extraOpsFrom ? b % opModuloCount : opModuloCount + (b - extraOpsFrom) % (opCount - opModuloCount);
}

// The byte that chooses op.
inline unsigned char opByte(InOp op) {
  return static_cast<unsigned char>(op < opModuloCount ? op : extraOpsFrom + (op - opModuloCount));
}

// Seeds: the real frames of the prologue that fit a ring of 63 bytes, each enqueued, its header
// decoded, its value read, and the frame ended; and each value reader over real bytes.
inline std::vector<std::pair<std::string, Bytes>> inbufferSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  Bytes frames{62};
  ByteSpan rest(prologue());
  while (!rest.empty()) {
    Frame f;
    if (frameAt(rest, 1u << 20, f) != Framing::whole) break;
    if (f.size <= 63) {
      frames.push_back(opEnq);
      frames.push_back(static_cast<unsigned char>(f.size));
      frames.insert(frames.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(f.size));
      frames.push_back(opHeader);
      frames.push_back(f.payload.size() == 1 ? opBool : f.token == 2 ? opU32 : opPiece);
      frames.push_back(opFrameEnd);
    }
    rest = rest.subspan(f.size);
  }
  seeds.emplace_back("prologue-frames", frames);

  auto values = [](unsigned char capacity, std::vector<std::pair<InOp, Bytes>> const& reads) {
    Bytes b{capacity};
    for (auto const& [op, bytes] : reads) {
      b.push_back(opEnq);
      b.push_back(static_cast<unsigned char>(bytes.size()));
      b.insert(b.end(), bytes.begin(), bytes.end());
      b.push_back(opByte(op));
    }
    return b;
  };
  seeds.emplace_back("values", values(15, {{opBool, {1}},
                                           {opU32, {0, 0, 1, 2}},
                                           {opString, {0, 0, 0, 3, 'a', 'b', 'c'}},
                                           {opSeconds, {0x40, 0x5e, 0, 0, 0, 0, 0, 0}},
                                           {opEntityId, {0, 0, 0, 3, 0, 0, 0, 1}},
                                           {opTypeId, {0, 0, 0, 6, 'V', 'a', 'r', 'n', 'e', 'l'}},
                                           {opSection, {3}},
                                           {opPiece, {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'}},
                                           {opPiece, {0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 2, 'c', 'd'}},
                                           {opEntity, {0, 0, 0, 0, 0, 0, 0, 0}},
                                           {opEntity, {0, 0, 0, 3, 0, 0, 0, 0}},
                                           {opStatus, {0, 0, 0, 5, 0, 0, 0, 0}},
                                           {opStatus, {0, 0, 0, 3, 0, 0, 0, 0}},
                                           {opU8, {0xfe}},
                                           {opEntity, {}}}));
  Bytes anchored = values(7, {{opU32, {0, 0, 0, 9}}});
  anchored.insert(anchored.end(), {opEnq, 6, 0, 0, 0, 1, 2, 3, opAnchor, 4, opString, opLimit, 3, opU32, opEndOfInput,
                                   opHeader});
  seeds.emplace_back("anchor-and-limit", anchored);
  return seeds;
}

}  // namespace fuzz
