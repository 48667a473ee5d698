// The redundancy-protocol file value: its text form and parser beside a hand-written std::to_string /
// std::stoi of the same five fields, and writeProtocolFile beside a bare open / write / fsync / rename of the
// same bytes. scripts/bench prints the ratios. The file lies in memory where there is a tmpfs, as /var/run
// does on a device.
#include <varnelutil/VarnelUtil.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using VarnelUtil::RedundancyProtocolFile;

// A directory of the benchmark's own, the protocol file's path pointed into it.
struct Scratch {
  Scratch() {
    std::string name = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/vbench.XXXXXX");
    dir = ::mkdtemp(name.data());
    path = dir + "/protocol";
    ::setenv("REDUNDANCY_PROTOCOL_FILE", path.c_str(), 1);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string dir, path;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

RedundancyProtocolFile sample() {
  scratch();
  return RedundancyProtocolFile("sso", "rpr", 12345, "", false);
}

// Text form and whole-text parse, the parser's hook included (it looks for the file, which is not there).
void BM_ProtocolFileTextRoundTrip(benchmark::State& state) {
  RedundancyProtocolFile const v = sample();
  std::filesystem::remove(scratch().path);
  for (auto _ : state) {
    Zun::String8 const text = VarnelUtil::valueToStrep(v);
    RedundancyProtocolFile const back = Zun::strepToValue(text, static_cast<RedundancyProtocolFile*>(nullptr));
    benchmark::DoNotOptimize(back.swiVersionMismatch());
  }
}

// The same without the hook: the pattern's text form and parser alone.
void BM_ProtocolFileTextRoundTripNoHook(benchmark::State& state) {
  RedundancyProtocolFile const v = sample();
  for (auto _ : state) {
    Zun::String8 const text = VarnelUtil::valueToStrep(v);
    Zun::String8::IteratorConst it(text, 0);
    Zun::String8::IteratorConst const end(text, static_cast<int>(text.length()));
    RedundancyProtocolFile back{Zun::ValueRaw{}};
    Zun::valueParse(back, it, end);
    benchmark::DoNotOptimize(back.swiVersionMismatch());
  }
}

// The five fields written with std::to_string and separators, and read back with std::stoi.
void BM_FieldsToStringStoi(benchmark::State& state) {
  RedundancyProtocolFile const v = sample();
  for (auto _ : state) {
    std::string text = v.negotiatedProtocol().stdString();
    text += '|';
    text += v.oprProtocol().view();
    text += '|';
    text += std::to_string(v.swiVersionMismatch());
    text += '|';
    text += v.redundancyProtocolFileName().view();
    text += '|';
    text += std::to_string(v.initialized());
    std::size_t const a = text.find('|'), b = text.find('|', a + 1), c = text.find('|', b + 1),
                      d = text.find('|', c + 1);
    Zun::String8 const negotiated(text.substr(0, a)), opr(text.substr(a + 1, b - a - 1));
    int const mismatch = std::stoi(text.substr(b + 1, c - b - 1));
    Zun::String8 const path(text.substr(c + 1, d - c - 1));
    bool const initialized = std::stoi(text.substr(d + 1)) != 0;
    benchmark::DoNotOptimize(negotiated);
    benchmark::DoNotOptimize(opr);
    benchmark::DoNotOptimize(path);
    benchmark::DoNotOptimize(mismatch + initialized);
  }
}

void BM_WriteProtocolFile(benchmark::State& state) {
  RedundancyProtocolFile v = sample();
  int i = 0;
  for (auto _ : state) v.updateSwiVersionMismatch(++i % 100000);
}

// The same bytes into a new file, synced and renamed over the path, with no checks.
void BM_BareReplace(benchmark::State& state) {
  std::string const path = scratch().path, temp = path + ".tmp";
  int i = 0;
  for (auto _ : state) {
    std::string const content = "NEGOTIATED_REDUNDANCY_PROTOCOL=sso\nREDUNDANCY_PROTOCOL=rpr\nSWI_VERSION_MISMATCH=" +
                                std::to_string(++i % 100000) + "\n";
    int const fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(fd, content.data(), content.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), path.c_str());
  }
}

}  // namespace

BENCHMARK(BM_ProtocolFileTextRoundTrip);
BENCHMARK(BM_ProtocolFileTextRoundTripNoHook);
BENCHMARK(BM_FieldsToStringStoi);
BENCHMARK(BM_WriteProtocolFile);
BENCHMARK(BM_BareReplace);

BENCHMARK_MAIN();
