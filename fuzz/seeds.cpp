// Writes the fuzz targets' seed corpora from real output: the writers stream origins of every type
// and change them, and what reaches the peer is stored as the targets' inputs.
//   fuzz_seeds fuzz/corpus     (writes fuzz/corpus/<target>/<seed>)
#include <Zun/Conversion>
#include <Zun/Dir>
#include <Zun/Strep>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "conversion_input.h"
#include "genericif_input.h"
#include "inbuffer_input.h"
#include "stream_model.h"

namespace {

using namespace fuzz;
using namespace Redundancy;

std::filesystem::path root;

void write(std::string const& target, std::string const& name, Bytes const& bytes) {
  std::filesystem::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary)
      .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes withOptions(unsigned char options, Bytes const& stream) {
  Bytes b{options};
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

// The streams a peer receives after the prologue, by name.
std::vector<std::pair<std::string, Bytes>> streams() {
  std::vector<std::pair<std::string, Bytes>> out;
  Origins o;
  o.take();  // the prologue: the targets' mirrors are made of it

  o.as<Varnel::ZtpRunState>(0).runStateIs(Varnel::ZtpRunState::stateShutdown);
  o.as<Varnel::Config>(1).masterIs(false);
  o.entity(1)->isNondestructingIs(true);
  auto& status = o.as<Varnel::Status>(2);
  status.startupConfigStatusIs(Varnel::completed);
  status.startupConfigErrorCountIs(2);
  status.switchoverCountIs(4);
  status.initializedIs(true);
  o.as<RedundancyConfig>(3).protocolIs(sso);
  o.as<RedundancyConfig>(3).globalStageCompletionTimeoutIs(60.0);
  o.as<RedundancySupportStatus>(4).ssoSupportedIs(true);
  auto& rs = o.as<RedundancyStatus>(5);
  rs.protocolIs(rpr);
  rs.modeIs(RedundancyMode::standby);
  rs.switchoverStageIs("stage3", true);
  rs.switchoverStageDel("stage1");
  rs.switchoverCapableIs(true);
  rs.hwModeIs(Election::RedundancyMode::active);
  rs.activeCellIdIs(2);
  rs.peerModeIs(Election::RedundancyMode::standby);
  rs.peerStateIs(Election::inserted);
  rs.peerActiveIs(true);
  auto& cell = o.as<LocalCellStatus>(6);
  cell.slaveIs(true);
  cell.writableMountsIs("/mnt/usb", false);
  cell.writableMountsDel("/mnt/flash");
  cell.swVersionIs("2.0");
  cell.swReleaseIs("release 2");
  o.as<Cell::ActiveCell>(7).cellIdIs(Cell::CellId(65535));
  auto& root = o.as<Varnel::ConfigRoot>(8);
  root.rootIs("/var", true);
  root.rootDel("/tmp");
  root.rootsCompleteIs(false);
  root.initializedIs(false);
  root.rootTrieIs(Zun::Name("etc"));
  auto& state = o.as<Hul::PathTrieState>(9);
  state.pTypenameIs("ext4");
  state.flagsIs("");
  state.statusIs(255);
  auto& trie = o.as<Hul::PathTrie>(10);
  trie.pathChildIs("usr");
  trie.pathChildDel("etc");
  trie.pathChild("var")->pathChildIs("tmp");
  trie.pathChild("var")->pathChildDel("log");
  trie.prefixChildIs("home");
  trie.prefixChildDel("boot");
  trie.stateIs(&state);
  trie.mountPointIs(true);
  auto& plain = o.as<Hul::PrefixTrie>(11);
  plain.mountPointIs(true);
  plain.prefixChild("srv")->prefixChildIs("ftp");
  plain.prefixChildDel("spare");
  out.emplace_back("changes", o.take());

  // Whole transfers of collections between their markers, for entities streamed later.
  Ptr<Entity> const late = types()[5].make("lateStatus");
  types()[5].populate(*late);
  dynamic_cast<RedundancyStatus&>(*late).switchoverStageIs("stage9", true);
  o.stream(late);
  Ptr<Entity> const lateCell = types()[6].make("lateCell");
  types()[6].populate(*lateCell);
  o.stream(lateCell);
  o.adapter(5)->sendTransactionMarker(260, 0, 0);
  rs.switchoverStageIs("stage4", false);
  o.adapter(5)->sendTransactionMarker(260, 2, 0);
  o.adapter(6)->sendTransactionMarker(259, 0, 0);
  o.adapter(6)->sendTransactionMarker(259, 1, 0);
  // A whole transfer of a configuration root's keys that names one: the peer keeps only that one.
  o.adapter(8)->sendTransactionMarker(258, 0, 0);
  root.rootIs("/opt", false);
  o.adapter(8)->sendTransactionMarker(258, 2, 0);
  // A whole transfer of children that names one member: the peer keeps only that one.
  o.adapter(10)->sendTransactionMarker(386, 0, 0);
  trie.pathChildIs("opt");
  o.adapter(10)->sendTransactionMarker(386, 2, 0);
  o.adapter(10)->sendTransactionMarker(262, 0, 0);
  trie.prefixChildIs("srv");
  o.adapter(10)->sendTransactionMarker(262, 2, 0);
  Ptr<Entity> const lateTrie = types()[10].make("lateTrie");
  types()[10].populate(*lateTrie);
  o.stream(lateTrie);
  out.emplace_back("transfers", o.take());

  std::string release(40000, ' ');
  for (std::size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>('a' + i * 7 % 26);
  cell.swReleaseIs(Zun::String8(release.c_str()));
  cell.swVersionIs("");
  out.emplace_back("text-in-pieces", o.take());

  // Sync modes as the framework sends them, and a text piece cut short.
  for (std::size_t i = 0; i < types().size(); ++i) {
    Zun::NboAttrLog::Out::Frame frame(o.out(), {o.adapter(i)->entityId(), 135, 0, 4, 0, 0});
    o.out() << static_cast<unsigned>(i % 4);
    frame.commit();
  }
  {
    Zun::NboAttrLog::Out::Frame frame(o.out(), {o.adapter(6)->entityId(), 260, 1, 0, 0, 0});
    o.out() << 10u << 0u << 4u;
    o.out()->bytesEnq("2.1.", 4);
    frame.commit();
  }
  out.emplace_back("sync-modes", o.take());

  // Records wrapped under 144, as a framework may send them (no writer here does): a 16-bit length and
  // offset, ids up to the wrapped one, a word after a positive id, the key at the length and a child
  // record's entity id at the offset. A node's member made and another removed; the configuration
  // root's trie replaced, then removed.
  auto wrap = [&](std::size_t i, Zun::AttributeId id, char const* key, Zun::EntityId eid) {
    Zun::NboAttrLog::Out::Frame frame(o.out(), {o.adapter(i)->entityId(), id > 0 ? 144 : -144, 1, 0, 0, 0});
    unsigned const length = 12;  // the two halves, an id passed over, the wrapped id
    unsigned const keyEnd =
        length + (id > 0 ? 4 : 0) + (key ? 4 + static_cast<unsigned>(std::strlen(key)) : 0);
    o.out() << static_cast<std::uint16_t>(length) << static_cast<std::uint16_t>(id > 0 ? keyEnd : 0);
    o.out() << 258 << id;
    if (id > 0) o.out() << 0u;
    if (key) o.out() << Zun::String8(key);
    if (id > 0) o.out() << eid;
    frame.commit();
  };
  wrap(10, 386, "wrapped", {0x7001, 0});
  wrap(10, -386, "usr", {});
  wrap(8, 259, "wrapped", {0x7003, 0});
  wrap(8, -259, nullptr, {});
  out.emplace_back("wrapped", o.take());
  return out;
}

void streamSeeds() {
  for (auto const& [name, bytes] : streams()) {
    bool const small = bytes.size() < 4096;
    write("frames", name, withOptions(small ? 0x01 : 0x03, bytes));
    write("frames", name + "-batched", withOptions(small ? 0x06 : 0x07, bytes));
    write("socket", name, withOptions(small ? 0x08 : 0x02, bytes));
    write("socket", name + "-batched", withOptions(0x06, bytes));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <corpus directory>\n";
    return 2;
  }
  root = argv[1];
  streamSeeds();
  for (auto const& [name, bytes] : inbufferSeeds()) write("inbuffer", name, bytes);
  for (auto const& [name, bytes] : conversionSeeds()) write("conversion", name, bytes);
  for (auto const& [name, bytes] : genericIfSeeds()) write("genericif", name, bytes);
  return 0;
}
