// Trace facilities, their switches from ZUN_TRACE, and where built statements go.
#include <Zun/Trace>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>
#include <vector>

namespace Zun {

// May be null. When set, traceHelper writes a line to it for each call, enabled or not, while
// holding the output mutex.
std::ostream* coverageStream_ = nullptr;

namespace {

// One entry of a switch text: the facility it names ("*": all) and the levels it switches on.
struct SwitchRule {
  std::string facility;
  unsigned levels;
};

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ';'; }

// "8", "8-9", "*"; false when the text is none of these or names a level outside 0..31.
bool parseLevels(std::string_view text, unsigned& mask) {
  // Comma lists work too: "3,5-6" sets bits 3, 5 and 6, which is 0x68. On false the mask may hold
  // part of the text, so callers must drop it.
  mask = 0;
  if (text == "*") {
    mask = ~0u;
    return true;
  }
  auto number = [](std::string_view& t, int& n) {
    if (t.empty() || t[0] < '0' || t[0] > '9') return false;
    n = 0;
    while (!t.empty() && t[0] >= '0' && t[0] <= '9') {
      n = n * 10 + (t[0] - '0');
      // Tested after every digit, so a long run of digits is refused before n can overflow.
      if (n >= TraceFacility::levelCount) return false;
      t.remove_prefix(1);
    }
    return true;
  };
  while (true) {
    int first = 0, last = 0;
    if (!number(text, first)) return false;
    last = first;
    if (!text.empty() && text[0] == '-') {
      text.remove_prefix(1);
      if (!number(text, last) || last < first) return false;
    }
    for (int level = first; level <= last; ++level) mask |= 1u << level;
    if (text.empty()) return true;
    if (text[0] != ',') return false;
    text.remove_prefix(1);
  }
}

// Entries that do not parse are reported once on standard error and left out: a mistyped switch must not
// stop the process it was meant to observe.
std::vector<SwitchRule> parseSwitches(char const* spec) {
  std::vector<SwitchRule> rules;
  std::string_view rest = spec ? spec : "";
  while (!rest.empty()) {
    if (isSeparator(rest[0])) {
      rest.remove_prefix(1);
      continue;
    }
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string_view const entry = rest.substr(0, end);
    rest.remove_prefix(end);
    std::size_t const eq = entry.find('=');
    std::string_view const name = entry.substr(0, eq);
    // An entry without '=' keeps this value and switches on all levels; "Net=3" ends with 1 << 3,
    // which is 8.
    unsigned levels = ~0u;
    if (name.empty() || (eq != std::string_view::npos && !parseLevels(entry.substr(eq + 1), levels))) {
      std::fprintf(stderr, "zun: ZUN_TRACE: ignoring \"%.*s\"\n", static_cast<int>(entry.size()),
                   entry.data());
      continue;
    }
    rules.push_back({std::string(name), levels});
  }
  return rules;
}

struct Registry {
  std::mutex mutex;
  std::vector<SwitchRule> rules = parseSwitches(std::getenv("ZUN_TRACE"));
  std::map<std::string, TraceFacility*, std::less<>> facilities;
};

// Never destroyed: statements may run from other objects' destructors at exit.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

void applyRules(std::vector<SwitchRule> const& rules, TraceFacility& f) {
  std::string_view const name = f.name().view();
  // Does not stop at the first match: every rule that fits is applied, in text order.
  for (SwitchRule const& rule : rules) {
    if (rule.facility != "*" && rule.facility != name) continue;
    f.enabledIs(true);
    f.levelsIs(rule.levels);
  }
}

struct Output {
  std::mutex mutex;
  TraceCapture capture;
};

Output& output() {
  static Output* const o = new Output;
  return *o;
}

}  // namespace

TraceFacility* TraceFacility::facility(String8 const& name) {
  Registry& r = registry();
  // One lock spans lookup and creation; otherwise two threads asking for a new name could each
  // create a facility.
  std::lock_guard const lock(r.mutex);
  auto const found = r.facilities.find(name.view());
  if (found != r.facilities.end()) return found->second;
  auto* const f = new TraceFacility(name);
  applyRules(r.rules, *f);
  r.facilities.emplace(name.stdString(), f);
  return f;
}

void TraceFacility::levelEnabledIs(int level, bool on) {
  // The cast turns a negative level into a huge number, so one test covers both ends; shifting by
  // such a level would be undefined.
  if (static_cast<unsigned>(level) >= levelCount) return;
  unsigned const bit = 1u << level;
  on ? levels_.fetch_or(bit, std::memory_order_relaxed) : levels_.fetch_and(~bit, std::memory_order_relaxed);
}

TraceHandle::TraceHandle(String8 const& name, bool enabledByDefault)
    : facility_(TraceFacility::facility(name)) {
  // False does not switch off: the facility is shared by name and may have been enabled by a rule
  // or another handle.
  if (enabledByDefault) facility_->enabledIs(true);
}

void traceSwitchesIs(char const* spec) {
  Registry& r = registry();
  std::lock_guard const lock(r.mutex);
  r.rules = parseSwitches(spec);
  for (auto const& [name, f] : r.facilities) {
    // applyRules only touches facilities that a rule fits, so the old switches are cleared first.
    // This also clears an enabling that came from a TraceHandle default.
    f->enabledIs(false);
    f->levelsIs(0);
    applyRules(r.rules, *f);
  }
}

TraceCapture traceCaptureIs(TraceCapture capture) {
  Output& o = output();
  std::lock_guard const lock(o.mutex);
  // capture now holds the previous one, which the caller can pass back later to restore it.
  std::swap(o.capture, capture);
  return capture;
}

void traceHelper(TraceFacility* facility, String8 const& object, std::stringstream& message, int level,
                 bool enabled, char const* file, int line, char const* function) {
  file = file ? file : "";
  function = function ? function : "";
  Output& o = output();
  TraceCapture capture;
  {
    std::lock_guard const lock(o.mutex);
    if (coverageStream_) *coverageStream_ << file << ':' << line << ' ' << function << '\n';
    // Copied under the lock, so the call below keeps its target if traceCaptureIs replaces it
    // meanwhile; a replaced capture may thus still receive a record.
    capture = o.capture;
  }
  // Called unlocked, so that a capture may itself trace.
  if (capture) {
    // Also called for statements that are not enabled; the record carries the flag.
    capture(TraceRecord{facility ? facility->name() : String8(), object, message.str(), level, enabled, file,
                        line, function});
    return;
  }
  if (!enabled) return;
  // Gives "Net[3] a.cpp:12 run: text". One string and one write keep the pieces of a line together
  // when several threads trace.
  std::string text = facility ? facility->name().stdString() : std::string();
  text += '[' + std::to_string(level) + "] " + file + ':' + std::to_string(line) + ' ' + function + ": " +
          message.str() + '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace Zun
