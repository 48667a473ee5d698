// Text-to-value conversion (Zun/Conversion): the readers of booleans, numbers and texts, and a directory's
// attributes read from text.
#include <Zun/Conversion>
#include <Zun/Dir>
#include <Zun/Entity>
#include <Zun/Strep>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using It = Zun::String8::IteratorConst;

// A text with a read position at its start and an end, by default its own end.
struct Input {
  // The end is taken with strlen, so an input holding a zero byte would be cut there; the tests
  // that need one build their text another way.
  explicit Input(char const* chars) : Input(chars, static_cast<int>(std::strlen(chars))) {}
  Input(char const* chars, int endPosition) : text(chars), start(text, 0), end(text, endPosition) {}
  // Declared ahead of start and end on purpose: members are initialised in the order of
  // declaration, and both positions are built from this text.
  Zun::String8 text;
  It start;
  // Not checked against the length, so a test can give an end inside the text (8 of 17 characters)
  // or far past it (1000).
  It end;
};

// Readers are chosen by the type of a null last argument; this one picks the text reader. The
// pointer carries no object.
Zun::String8* const aText = nullptr;

// Status, its subclass LocalStatus and the unrelated Config give the three cases a typed reference
// can meet: the type itself or a base of it, a more derived type, and another branch.
class Status : public Zun::Entity {
 public:
  using Entity::Entity;
};
class LocalStatus : public Status {
 public:
  using Status::Status;
};
class Config : public Zun::Entity {
 public:
  using Entity::Entity;
};

// T appears only in the return type, so callers must name it. The whole text has to be one
// reference: strepToValue refuses what is left over, while sequenceToValue stops in front of it.
template <class T>
Zun::Ptr<T> refTo(Zun::String8 const& text) {
  return Zun::strepToValue(text, static_cast<Zun::Ptr<T>*>(nullptr));
}

// The message of the range error that f raises.
std::string rangeError(std::function<void()> const& f) {
  // Only a range error is caught. Another exception leaves this function and fails the test that
  // called it.
  try {
    f();
  } catch (Zun::RangeException const& e) {
    // Checked for each error that passes through here, so the callers compare only the message.
    EXPECT_TRUE(e.hasId(Zun::Exception::rangeId));
    return e.what();
  }
  // Reached when f returned normally. The failure is not fatal, so an empty text follows, which
  // also fails the callers that compare with a message or ask for a non-empty one.
  ADD_FAILURE() << "no range error";
  return {};
}

// Entities held by the root directory for the length of a test.
class Conversion : public ::testing::Test {
 protected:
  // The root directory is shared by the whole test program, so the three paths exist only between
  // SetUp and TearDown and other tests do not find them.
  void SetUp() override {
    root->entityIs("/sys/status", status);
    root->entityIs("/sys/local", local);
    root->entityIs("/sys/config", config);
  }
  void TearDown() override {
    // Removes only these three paths. A test that registers another one has to remove it itself,
    // as the one with the odd path does.
    for (char const* path : {"/sys/status", "/sys/local", "/sys/config"}) root->entityDel(path);
  }

  Zun::Dir* const root = Zun::Dir::root();
  // The fixture keeps its own counted pointer to each entity, so they outlive their entries in the
  // root directory and their counts can still be compared.
  Zun::Ptr<Status> status = new Status("status");
  Zun::Ptr<LocalStatus> local = new LocalStatus("local");
  Zun::Ptr<Config> config = new Config("config");
};

TEST_F(Conversion, WholeReferenceGivesTheEntityCountedOnceMore) {
  // Five spellings of one path: bare, in either kind of quotes, after white space, and with an
  // escape, where \x73 is the letter s.
  for (char const* text :
       {"@/sys/status", "@'/sys/status'", "@\"/sys/status\"", " \t\n@/sys/status", "@'/sys/\\x73tatus'"}) {
    // Taken afresh in each round; the pointer read is released at the end of the round, so a
    // leaked reference would not be hidden but also not add to the next comparison.
    unsigned const before = status->references();
    Zun::Ptr<Status> const read = refTo<Status>(text);
    EXPECT_EQ(read.ptr(), status.ptr()) << text;
    EXPECT_EQ(status->references(), before + 1) << text;
  }
  // The type asked for may be a base of the object's own: a LocalStatus is read as a Status, a
  // Config as a plain Entity.
  EXPECT_EQ(refTo<Status>("@/sys/local").ptr(), local.ptr());
  EXPECT_EQ(refTo<Zun::Entity>("@/sys/config").ptr(), config.ptr());
}

TEST_F(Conversion, TextLeftOverIsJunkAtTheEndOfTheValidPart) {
  struct Case {
    // The text is kept in two parts because the expected column is the length of the first:
    // "@/sys/status" has 12 characters, so the blank after it is junk at column 12.
    std::string valid, extra;
  } const cases[] = {{"@/sys/status", " "},  {"@/sys/status", ","}, {"@'/sys/status'", "x"},
                     {" @/sys/status", ")"}, {"null", "x"},         {"@/absent", "]"}};
  // An entity found before the junk was noticed must be let go again, so the count has to be the
  // same after every refusal.
  unsigned const before = status->references();
  for (auto const& c : cases) {
    std::string const text = c.valid + c.extra;
    std::string const expected =
        "junk at column " + std::to_string(c.valid.size()) + " deserializing " + text;
    EXPECT_EQ(rangeError([&] { refTo<Status>(Zun::String8(text)); }), expected);
    EXPECT_EQ(status->references(), before) << text;
  }
}

TEST_F(Conversion, TextNamingNoEntityGivesNull) {
  // A well-formed reference to nothing is a null, not an error. The blank inside the quotes
  // belongs to the path, and "@sys/status" lacks the leading slash under which the entity is
  // registered; both simply find no entry.
  for (char const* text : {"", "   ", "null", " null", "@/absent", "@'/sys/status '", "@sys/status"}) {
    EXPECT_EQ(refTo<Status>(text), nullptr) << text;
  }
}

TEST_F(Conversion, MalformedReferenceIsARangeError) {
  struct Case {
    // The column tells what went wrong where: a missing text is reported just after the @, an
    // unterminated one at its opening quote, and a bad escape at its backslash, here column 2.
    char const* text;
    char const* message;
  } const cases[] = {
      {"/sys/status", "expected an entity reference at column 0 in /sys/status"},
      {"  sys", "expected an entity reference at column 2 in   sys"},
      {"@", "expected a text at column 1 in @"},
      {"@ /sys/status", "expected a text at column 1 in @ /sys/status"},
      {"@,", "expected a text at column 1 in @,"},
      {"@'/sys/status", "unterminated text at column 1 in @'/sys/status"},
      {"@'\\q'", "bad escape at column 2 in @'\\q'"},
  };
  for (auto const& c : cases) EXPECT_EQ(rangeError([&] { refTo<Status>(c.text); }), c.message);
}

TEST_F(Conversion, EntityOfAnotherTypeIsRefusedNamingTheType) {
  // Finding the entity and then refusing its type must not leave a reference behind; the last line
  // of the test compares with this.
  unsigned const before = status->references();
  Input in("@/sys/status");
  // The message holds the type's name with its namespace, so moving Config out of the unnamed
  // namespace would change the expected text.
  EXPECT_EQ(rangeError([&] { Zun::sequenceToValue(in.start, in.end, static_cast<Zun::Ptr<Config>*>(nullptr)); }),
            "cannot convert '@/sys/status' to (anonymous namespace)::Config");
  EXPECT_EQ(in.start.position(), 0) << "a refusal leaves the position";
  EXPECT_EQ(rangeError([] { refTo<Config>("@/sys/status"); }),
            "cannot convert '@/sys/status' to (anonymous namespace)::Config");
  // The path is right and the classes are related, yet a Status is no LocalStatus: the object's
  // own type decides, not the path.
  EXPECT_EQ(rangeError([] { refTo<LocalStatus>("@/sys/status"); }),
            "cannot convert '@/sys/status' to (anonymous namespace)::LocalStatus");
  EXPECT_EQ(status->references(), before);
}

TEST_F(Conversion, TypedReaderAdvancesAndStopsAtTheGivenEnd) {
  // Null again, used only to select the reader for references to a Status.
  auto* const aStatus = static_cast<Zun::Ptr<Status>*>(nullptr);
  Input whole("@/sys/status tail");
  EXPECT_EQ(Zun::sequenceToValue(whole.start, whole.end, aStatus).ptr(), status.ptr());
  // "@/sys/status" takes columns 0 to 11, so the position stops at 12, on the blank; the tail is
  // left to the next reader and is no error here.
  EXPECT_EQ(whole.start.position(), 12);

  // Only "@/sys/st" is given: a path that names nothing.
  Input part("@/sys/status tail", 8);
  EXPECT_EQ(Zun::sequenceToValue(part.start, part.end, aStatus), nullptr);
  EXPECT_EQ(part.start.position(), 8);

  // An end past the text's own end reads no further than the text.
  Input farEnd("@/sys/status", 1000);
  EXPECT_EQ(Zun::sequenceToValue(farEnd.start, farEnd.end, aStatus).ptr(), status.ptr());
  EXPECT_EQ(farEnd.start.position(), 12);
}

TEST_F(Conversion, ReferenceTextReadsBackToTheEntity) {
  // A null pointer is written as the word null, which the reader turns back into a null.
  EXPECT_TRUE(Zun::valueToStrepOfRawPtr(nullptr, typeid(Zun::Entity)) == "null");
  Zun::String8 const strep = Zun::valueToStrepOfRawPtr(status.ptr(), typeid(Zun::Entity));
  EXPECT_EQ(strep.stdString(), "@'/sys/status'");
  EXPECT_EQ(refTo<Status>(strep).ptr(), status.ptr());

  // A quote and a line break in the path make the written form depend on its escapes; without them
  // the text would end early or not read back.
  root->entityIs("/odd 'path'\n", config);
  Zun::String8 const odd = Zun::valueToStrepOfRawPtr(config.ptr(), typeid(Zun::Entity));
  EXPECT_EQ(refTo<Config>(odd).ptr(), config.ptr()) << odd.stdString();
  // TearDown does not know this path, so the entry would stay in the shared root for later tests.
  root->entityDel("/odd 'path'\n");

  // Unregistered objects get a text that resolves to nothing else.
  Zun::Ptr<Status> const lonely = new Status("lonely");
  Zun::String8 const unregistered = Zun::valueToStrepOfRawPtr(lonely.ptr(), typeid(Zun::Entity));
  EXPECT_EQ(unregistered.stdString(), "<unregistered 'lonely'>");
  EXPECT_EQ(rangeError([&] { refTo<Status>(unregistered); }),
            "expected an entity reference at column 0 in <unregistered 'lonely'>");
  // Counted but no entity, so there is not even a name to put into the text.
  struct Plain : Zun::VFPtrInterface {};
  Zun::Ptr<Plain> const notAnEntity = new Plain;
  EXPECT_EQ(Zun::valueToStrepOfRawPtr(notAnEntity.ptr(), typeid(Zun::Entity)).stdString(), "<unregistered>");
}

TEST(TextReader, ReadsOneTextAndStopsWhereItEnds) {
  struct Case {
    char const* input;
    std::string value;
    // The position after reading, counted in the input with its blanks, quotes and backslashes.
    // For "  abc def" it is 2 + 3 = 5; for 'it\'s' it is 7 though the value has only 4 characters.
    int stop;
  } const cases[] = {
      {"abc", "abc", 3},
      {"  abc def", "abc", 5},
      {"a/b:c.d@e", "a/b:c.d@e", 9},
      {"abc,def", "abc", 3},
      {"abc)", "abc", 3},
      {"'it\\'s' x", "it's", 7},
      {"\"a 'b'\"", "a 'b'", 7},
      {"''", "", 2},
      {"'\\x41\\n\\t\\r\\\\\\\"'", "A\n\t\r\\\"", 16},
      {"'\\xfF'", "\xff", 6},
  };
  // An unquoted text runs on through / : . and @ but ends before a blank, a comma or a closing
  // parenthesis. A quoted one ends after its own kind of quote, and the other kind inside it is an
  // ordinary character.
  for (auto const& c : cases) {
    Input in(c.input);
    EXPECT_EQ(Zun::sequenceToValue(in.start, in.end, aText).stdString(), c.value) << c.input;
    EXPECT_EQ(in.start.position(), c.stop) << c.input;
  }
}

TEST(TextReader, MissingOrBrokenTextIsARangeErrorAndMovesNothing) {
  struct Case {
    char const* input;
    // Leading blanks count in the column: three of them give column 3. An input that ends on a
    // backslash is reported at that backslash, not at the opening quote, and a \x with fewer than
    // two hex digits at its backslash.
    char const* message;
  } const cases[] = {
      {"", "expected a text at column 0 in "},
      {"   ", "expected a text at column 3 in    "},
      {",x", "expected a text at column 0 in ,x"},
      {"'abc", "unterminated text at column 0 in 'abc"},
      {"\"abc'", "unterminated text at column 0 in \"abc'"},
      {"'ab\\", "unterminated text at column 3 in 'ab\\"},
      {"'\\x4'", "bad escape at column 1 in '\\x4'"},
      {"'\\x4", "bad escape at column 1 in '\\x4"},
      {"'\\xg0'", "bad escape at column 1 in '\\xg0'"},
      {"'\\z'", "bad escape at column 1 in '\\z'"},
  };
  for (auto const& c : cases) {
    Input in(c.input);
    EXPECT_EQ(rangeError([&] { Zun::sequenceToValue(in.start, in.end, aText); }), c.message);
    // Blanks and characters passed before the error are given back, so a caller can try another
    // reader from the same place.
    EXPECT_EQ(in.start.position(), 0) << c.input;
  }
  Input before("abc");
  // A position in front of the text is refused before anything is read.
  before.start.positionIs(-1);
  EXPECT_EQ(rangeError([&] { Zun::sequenceToValue(before.start, before.end, aText); }),
            "bad position at column -1 in abc");
}

TEST(TextReader, TextFormReadsBackForEveryByte) {
  std::string all;
  // Built byte by byte because the first one is zero, which would end a C text at once.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The empty text belongs here: written bare it would be refused as missing, so its written form
  // needs the quotes.
  for (std::string const& value : {std::string(), std::string("it's a \"test\""), all}) {
    Zun::String8 const strep = Zun::valueToStrep(Zun::String8(value));
    EXPECT_EQ(Zun::strepToValue(strep, aText).stdString(), value);
  }
  EXPECT_EQ(Zun::valueToStrep(Zun::String8("it's")).stdString(), "'it\\'s'");
  // Control characters such as 0x01 and 0x7f are written as hex escapes, while the bytes 0xc3 0xa9
  // stay as they are.
  EXPECT_EQ(Zun::valueToStrep(Zun::String8("a\x01\x7f\xc3\xa9")).stdString(), "'a\\x01\\x7f\xc3\xa9'");
  // Unquoted, the text ends at the blank, so the value would be a and the rest is junk at column
  // 1.
  EXPECT_EQ(rangeError([] { Zun::strepToValue(Zun::String8("a b"), aText); }),
            "junk at column 1 deserializing a b");
}

TEST(NumberReader, ReadsSignedDecimalsThatFitIn64Bits) {
  struct Case {
    char const* text;
    // The lowest value is spelled as a subtraction because 9223372036854775808 does not fit a long
    // long literal, and the minus sign is applied only after the literal is read.
    long long value;
    int stop;
  } const cases[] = {
      {"0", 0, 1},   {" -12x", -12, 4}, {"+7,", 7, 2}, {"9223372036854775807", 9223372036854775807LL, 19},
      {"-9223372036854775808", -9223372036854775807LL - 1, 20},
  };
  for (Case const& c : cases) {
    Zun::String8 const text(c.text);
    It it(text, 0);
    EXPECT_EQ(Zun::sequenceToValue(it, It(text, static_cast<int>(text.length())), static_cast<long long*>(nullptr)),
              c.value);
    // Sign and leading blank count: " -12x" stops at 4, in front of the x.
    EXPECT_EQ(it.position(), c.stop) << c.text;
    EXPECT_EQ(Zun::valueToStrep(c.value).stdString(), std::to_string(c.value));
  }
  // Both ends are tried one past the limit, along with a sign that no digit follows. A reader that
  // wrapped around would return a number and leave the error text empty.
  for (char const* bad : {"", "-", "x1", "9223372036854775808", "-9223372036854775809", " +"}) {
    EXPECT_NE(rangeError([&] { Zun::strepToValue(Zun::String8(bad), static_cast<long long*>(nullptr)); }), "")
        << bad;
  }
  // Twice the signed range is needed here; written through a signed type this value would come out
  // as -1.
  EXPECT_EQ(Zun::valueToStrep(18446744073709551615ULL).stdString(), "18446744073709551615");
}

TEST(BoolReader, ReadsTrueAndFalseOnly) {
  EXPECT_TRUE(Zun::strepToValue(Zun::String8(" true"), static_cast<bool*>(nullptr)));
  EXPECT_FALSE(Zun::strepToValue(Zun::String8("false"), static_cast<bool*>(nullptr)));
  // Numbers are not taken for truth values.
  EXPECT_EQ(rangeError([] { Zun::strepToValue(Zun::String8("1"), static_cast<bool*>(nullptr)); }),
            "expected true or false at column 0 in 1");
  EXPECT_EQ(Zun::valueToStrep(true).stdString(), "true");
  // A char pointer converts to bool by a standard conversion, which C++ prefers to one through a
  // class, so without care in the overloads this would give true.
  EXPECT_EQ(Zun::valueToStrep("text").stdString(), "'text'");  // a C text stays a text
}

TEST(NeedString, BlanksStandForAnyWhiteSpace) {
  Zun::String8 const text("  Value\t( x");
  It it(text, 0);
  It const end(text, static_cast<int>(text.length()));
  // Skips two blanks for the one in the pattern and stops at 7, on the tab. The next pattern takes
  // the tab, the parenthesis at 8 and the blank at 9, which leaves 10.
  Zun::needString(it, end, " Value");
  Zun::needString(it, end, " ( ");
  EXPECT_EQ(it.position(), 10);
  EXPECT_EQ(rangeError([&] { Zun::needString(it, end, " y"); }), "expected ' y' at column 10 in   Value\t( x");
  EXPECT_EQ(it.position(), 10);  // moved nothing
  // A blank in the pattern also matches no white space at all: the text ends right after the x.
  Zun::needString(it, end, "x ");
  EXPECT_EQ(it.position(), 11);
}

// Readers of types whose errors deserializeAttr must sort.
struct RangeFailure {};
// The two failure types live in this unnamed namespace, so deserializeAttr can find their readers
// only by argument-dependent lookup, through the type of the null pointer.
struct LogicFailure {};
RangeFailure sequenceToValue(It&, It const&, RangeFailure*) { throw Zun::RangeException("too big", 5); }
LogicFailure sequenceToValue(It&, It const&, LogicFailure*) { throw std::logic_error("not a range error"); }

TEST(DeserializeAttr, ReadsTheTextAndNamesTheAttributeInRangeErrors) {
  Input in("'on' rest");
  EXPECT_EQ(Zun::deserializeAttr(in.start, in.end, aText, "mode").stdString(), "on");
  EXPECT_EQ(in.start.position(), 4);

  Input bad("'on");
  // The attribute's name goes in front of the reader's message, and the column stays that of the
  // input.
  EXPECT_EQ(rangeError([&] { Zun::deserializeAttr(bad.start, bad.end, aText, "mode"); }),
            "mode: unterminated text at column 0 in 'on");
  EXPECT_EQ(bad.start.position(), 0);

  try {
    Zun::deserializeAttr(in.start, in.end, static_cast<RangeFailure*>(nullptr), "size");
    FAIL();
  } catch (Zun::RangeException const& e) {
    EXPECT_STREQ(e.what(), "size: too big");
    // Adding the name must not lose the id the reader gave: both 5 and the general range id are
    // still there.
    EXPECT_TRUE(e.hasId(5));
    EXPECT_TRUE(e.hasId(Zun::Exception::rangeId));
  }
  // Errors of other kinds are passed on with their own type.
  EXPECT_THROW(Zun::deserializeAttr(in.start, in.end, static_cast<LogicFailure*>(nullptr), "size"),
               std::logic_error);
}

TEST(Dir, HoldsEntitiesByPath) {
  Zun::Ptr<Zun::Dir> const dir = new Zun::Dir;
  Zun::Ptr<Status> const a = new Status("a");
  Zun::Ptr<Status> const b = new Status("b");
  // Serves for b as well: both entities are held by one local pointer at this point, so their
  // counts are equal.
  unsigned const before = a->references();

  dir->entityIs("/x", a);
  EXPECT_EQ(a->references(), before + 1);
  EXPECT_EQ(dir->entity("/x").ptr(), a.ptr());
  // Paths are compared as written; without its slash, "x" is another path than "/x".
  EXPECT_EQ(dir->entity("x"), nullptr);
  EXPECT_EQ(dir->entity("/y"), nullptr);
  ASSERT_TRUE(dir->path(a.ptr()));
  EXPECT_TRUE(*dir->path(a.ptr()) == "/x");
  EXPECT_FALSE(dir->path(b.ptr()));

  dir->entityIs("/x", b);  // replaces and releases a
  EXPECT_EQ(a->references(), before);
  EXPECT_EQ(dir->entity("/x").ptr(), b.ptr());
  // One entity may stand under two paths. The count is of entries, not of distinct entities, hence
  // 2.
  dir->entityIs("/z", b);
  EXPECT_EQ(dir->entities(), 2u);

  // Giving null for a path removes its entry, and removing a path that is absent does nothing.
  dir->entityIs("/z", nullptr);
  dir->entityDel("/absent");
  EXPECT_EQ(dir->entities(), 1u);
  dir->entityDel("/x");
  EXPECT_EQ(dir->entities(), 0u);
  EXPECT_EQ(b->references(), before);

  EXPECT_EQ(Zun::Dir::root(), Zun::Dir::root());
  EXPECT_EQ(Zun::Dir::root()->entity("/x"), nullptr);  // other directories are apart
}

// An entity whose destructor uses the directory that releases it.
class Watcher : public Zun::Entity {
 public:
  // The directory is held by a plain pointer, since a counted one would close a circle with the
  // entry that holds the watcher. It must therefore outlive the watcher, as it does in the test
  // below.
  Watcher(Zun::Dir* dir, int* seen) : Entity("watcher"), dir_(dir), seen_(seen) {}
  // Calls back into the directory while being released by it, and notes how many entries it sees
  // at that moment.
  ~Watcher() override { *seen_ = static_cast<int>(dir_->entities()); }

 private:
  Zun::Dir* dir_;
  int* seen_;
};

TEST(Dir, ReleasesEntitiesOutsideItsLock) {
  Zun::Ptr<Zun::Dir> const dir = new Zun::Dir;
  int seen = -1;
  // The directory has the only reference, so entityDel destroys the watcher within the call.
  dir->entityIs("/w", new Watcher(dir.ptr(), &seen));
  dir->entityDel("/w");
  // Zero means that the entry had already left the table when the destructor ran; -1 would mean it
  // had not run.
  EXPECT_EQ(seen, 0);

  seen = -1;
  dir->entityIs("/w", new Watcher(dir.ptr(), &seen));
  dir->entityIs("/w", new Status("replacement"));
  EXPECT_EQ(seen, 1);  // the replacement was already in place
  dir->entityDel("/w");
}

TEST(DirThreads, ConcurrentUseKeepsEveryEntry) {
  // Set before the first thread starts and cleared only after all are joined, because the threads
  // share counted pointers. The test uses no fatal assertion, so the line that clears it is always
  // reached.
  Zun::VFPtrInterface::enableThreadSafePointers = 1;
  Zun::Dir* const root = Zun::Dir::root();
  Zun::Ptr<Status> const shared = new Status("shared");
  root->entityIs("/threads/shared", shared);
  // Taken when the entry for the shared entity is already in place, which is why the last count of
  // entries is one below entitiesBefore.
  unsigned const before = shared->references();
  unsigned const entitiesBefore = root->entities();

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([root, t] {
      for (int i = 0; i < 500; ++i) {
        // The thread's number in the path keeps the threads off each other's entries; i % 8 makes
        // each thread reuse its own eight.
        Zun::Name const path = Zun::format("/threads/%d/%d", t, i % 8);
        root->entityIs(path, new Status(path));
        EXPECT_NE(refTo<Status>("@/threads/shared"), nullptr);
        // Rounds 492 to 499 meet the remainders 4, 5, 6, 7, 0, 1, 2, 3, each once, so every thread
        // leaves eight entries and the four leave 32.
        if (i < 492) root->entityDel(path);  // the last round, one per path, stays
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(shared->references(), before);
  EXPECT_EQ(root->entities(), entitiesBefore + 4 * 8);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 8; ++i) root->entityDel(Zun::format("/threads/%d/%d", t, i));
  }
  root->entityDel("/threads/shared");
  EXPECT_EQ(root->entities(), entitiesBefore - 1);
  Zun::VFPtrInterface::enableThreadSafePointers = 0;
}

}  // namespace
