// Trace facilities, their switches from ZUN_TRACE, and where built statements go.
#include <Zun/Trace>

#include <algorithm>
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

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Registry {
  std::mutex mutex;
  std::vector<SwitchRule> rules;
  std::map<std::string, TraceFacility*, std::less<>> facilities;
  // The names of facilities that their libraries declared, made or not yet.
  std::vector<std::string> declared;
  // Rules already reported as naming a facility in the wrong case.
  std::vector<std::string> caseReported;

  Registry();
  static void reportUnmatched();
};

// The names declared before the registry exists: declaring one must not read ZUN_TRACE, which the first
// facility reads. Both are guarded by the same lock once the registry exists.
struct Declared {
  std::mutex mutex;
  std::vector<std::string> names;
  bool handedOver = false;
};

Declared& declaredNames() {
  static Declared* const d = new Declared;
  return *d;
}

// Set once the switches were read; exiting, once the process reads them at its end.
std::atomic<bool> registryMade{false};
bool exiting = false;

// Never destroyed: statements may run from other objects' destructors at exit.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

bool known(Registry const& r, std::string_view name) {
  return r.facilities.contains(name) ||
         std::find(r.declared.begin(), r.declared.end(), name) != r.declared.end();
}

// The named rules that neither a facility made so far nor a declared one matches, each once; the registry
// is locked.
std::vector<std::string> unmatched(Registry const& r) {
  std::vector<std::string> names;
  for (SwitchRule const& rule : r.rules) {
    if (rule.facility == "*" || known(r, rule.facility)) continue;
    if (std::find(names.begin(), names.end(), rule.facility) == names.end()) names.push_back(rule.facility);
  }
  return names;
}

void Registry::reportUnmatched() {
  Registry& r = registry();
  std::lock_guard const lock(r.mutex);
  std::vector<std::string> all = r.declared;
  for (auto const& [name, f] : r.facilities) {
    if (std::find(all.begin(), all.end(), name) == all.end()) all.push_back(name);
  }
  std::sort(all.begin(), all.end());
  std::string names;
  for (std::string const& name : all) names += (names.empty() ? "" : ", ") + name;
  for (std::string const& name : unmatched(r)) {
    std::fprintf(stderr, "zun: ZUN_TRACE: no facility \"%s\" (facilities: %s)\n", name.c_str(),
                 names.empty() ? "none" : names.c_str());
  }
}

// A rule that differs from a facility's name only in case matches nothing: facility names are exact. It is
// reported once, as soon as the facility it was likely meant for is known (declared or made).
void reportWrongCase(Registry& r, std::string_view name) {
  for (SwitchRule const& rule : r.rules) {
    if (rule.facility == name || !sameIgnoringCase(rule.facility, name)) continue;
    if (std::find(r.caseReported.begin(), r.caseReported.end(), rule.facility) != r.caseReported.end())
      continue;
    r.caseReported.push_back(rule.facility);
    std::fprintf(stderr, "zun: ZUN_TRACE: \"%s\" names no facility; names are case-sensitive: \"%.*s\"\n",
                 rule.facility.c_str(), static_cast<int>(name.size()), name.data());
  }
}

void applyRules(Registry& r, TraceFacility& f) {
  std::string_view const name = f.name().view();
  for (SwitchRule const& rule : r.rules) {
    if (rule.facility != "*" && rule.facility != name) continue;
    f.enabledIs(true);
    f.levelsIs(rule.levels);
  }
  reportWrongCase(r, name);
}

Registry::Registry() : rules(parseSwitches(std::getenv("ZUN_TRACE"))) {
  {
    Declared& d = declaredNames();
    std::lock_guard const lock(d.mutex);
    declared = std::move(d.names);
    d.handedOver = true;
  }
  for (std::string const& name : declared) reportWrongCase(*this, name);
  // A facility is made by its first statement, and a library may be loaded late: only the end of the
  // process knows that a name matched none.
  if (!rules.empty() && !exiting) std::atexit(reportUnmatched);
  registryMade = true;
}

// A process whose declared facilities made no statement never read its switches: it reads them at its
// end, so that a mistyped name is reported all the same.
void reportIfNeverRead() {
  if (registryMade) return;
  exiting = true;
  registry();
  Registry::reportUnmatched();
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
  std::lock_guard const lock(r.mutex);
  auto const found = r.facilities.find(name.view());
  if (found != r.facilities.end()) return found->second;
  auto* const f = new TraceFacility(name);
  applyRules(r, *f);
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
  r.caseReported.clear();
  for (auto const& [name, f] : r.facilities) {
    f->enabledIs(false);
    f->levelsIs(0);
    applyRules(r, *f);
  }
  for (std::string const& name : r.declared) reportWrongCase(r, name);
}

bool traceFacilityDeclare(char const* name) {
  {
    Declared& d = declaredNames();
    std::lock_guard const lock(d.mutex);
    if (!d.handedOver) {
      d.names.emplace_back(name);
      [[maybe_unused]] static bool const atExit = (std::atexit(reportIfNeverRead), true);
      return true;
    }
  }
  Registry& r = registry();
  std::lock_guard const lock(r.mutex);
  if (std::find(r.declared.begin(), r.declared.end(), name) == r.declared.end())
    r.declared.emplace_back(name);
  reportWrongCase(r, name);
  return true;
}

std::vector<std::string> traceUnmatchedSwitches() {
  Registry& r = registry();
  std::lock_guard const lock(r.mutex);
  return unmatched(r);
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
