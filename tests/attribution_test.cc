/*
 * Checks how log events are traced to mods. An index maps package names to mod ids, and a lookup
 * takes the longest key that matches a name up to a dot. Stack frames and whole events build on
 * that lookup: a frame is first reduced to its class, and an event tries its logger before its
 * frames. A second route collects resource namespaces such as "examplemod:" from the text and
 * counts the problem events that name them. For the index walk and the namespace search, random
 * inputs are also compared with a simple reference written in the test.
 */
#include "logcore/attribution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "logcore/text.h"

namespace nuvrel {
namespace {

using OptId = std::optional<std::string_view>;
constexpr auto N = std::nullopt;

// Entries go in one by one, in order, through index_namespace. Keys are therefore normalised, and
// a repeated key keeps the id entered last.
NamespaceIndex index_of(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  NamespaceIndex index;
  for (const auto& [key, id] : entries) index_namespace(index, key, id);
  return index;
}

// The line count is not worked out from the block, so a caller must pass a number that fits it:
// two continuation lines need 2. Leaving out the logger leaves that field unset, which is a
// different case from an empty logger.
LogEvent event(std::string_view message, LogLevel level = LogLevel::none,
               std::optional<std::string_view> logger = std::nullopt, std::string_view block = {},
               std::uint32_t line_count = 0) {
  LogEvent e;
  e.message = message;
  if (logger) e.logger = *logger;
  e.continuation_lines = ContinuationLines(block, line_count);
  e.line_start = 1;
  e.line_end = 1 + line_count;
  e.level = level;
  return e;
}

// A key is trimmed, lower-cased and stripped of trailing dots, so " Com.Example. " becomes
// "com.example". Only ASCII letters change case, so "Ü" stays as it is. Trimming knows Unicode
// white space, so an id made of U+3000 alone is blank. If the key or the id ends up empty, nothing
// is entered.
TEST(IndexNamespace, NormalisesKeysAndIgnoresEmptyEntries) {
  struct Case {
    const char* label;
    std::string_view key, id;
    std::string_view stored_key;  // looked up exactly after entering; empty: nothing entered
    std::string_view stored_id;
  };
  const Case cases[] = {
      {"trimmed and lower-cased", " Com.Example. ", " examplemod ", "com.example", "examplemod"},
      {"all trailing dots", "a.b...", "m", "a.b", "m"},
      {"leading dot stays", ".a", "m", ".a", "m"},
      {"non-ascii kept", "Ünï.Mod", "m", "Ünï.mod", "m"},
      {"blank key", " \t", "m", "", ""},
      {"dots only", "...", "m", "", ""},
      {"blank id", "a.b", "\u3000", "", ""},
      {"empty id", "a.b", "", "", ""},
  };
  for (const Case& c : cases) {
    NamespaceIndex index;
    index_namespace(index, c.key, c.id);
    if (c.stored_key.empty()) {
      EXPECT_TRUE(index.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(index.size(), 1u) << c.label;
    // find takes the key exactly as stored, so this also proves that the normalised form is what
    // the index holds.
    const std::string* id = index.find(c.stored_key);
    ASSERT_NE(id, nullptr) << c.label;
    EXPECT_EQ(*id, c.stored_id) << c.label;
  }
  NamespaceIndex index = index_of({{"com.example", "examplemod"}, {"COM.EXAMPLE", "othermod"}});
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(*index.find("com.example"), "othermod") << "the last entry wins";
}

// The name is trimmed and case-folded, then matched whole or up to one of its dots.
// "com.example.util.Thing" ends at "com.example", while "com.examplex" continues without a dot and
// finds nothing. With both keys present, "com.example.client.Render" takes the longer one.
TEST(LookupNamespace, TakesTheLongestKeyEndingBeforeADot) {
  const NamespaceIndex index = index_of({{"com.example", "examplemod"}, {"com.example.client", "clientmod"}});
  // The name has 312 bytes, and its capital letters must be folded as well. It needs a variable of
  // its own because the table keeps only a view of it.
  const std::string long_name = "com.example." + std::string(300, 'X');
  struct Case {
    const char* label;
    std::string_view name;
    OptId id;
  };
  const Case cases[] = {
      {"exact", "com.example", "examplemod"},
      {"longer key wins", "com.example.client.Render", "clientmod"},
      {"prefix", "com.example.util.Thing", "examplemod"},
      {"case folded", "COM.Example.X", "examplemod"},
      {"trimmed", "  com.example.util\t", "examplemod"},
      // U+00A0, U+3000 and U+2003 are white space too; an ASCII space may stand on either side of them.
      {"non-ascii white space trimmed", "\u00A0com.example.util\u3000", "examplemod"},
      {"mixed white space trimmed", " \u00A0 com.example.util \u2003\t", "examplemod"},
      {"a non-ascii letter is kept", "com.example\u00E9", N},
      {"name longer than the stack buffer", long_name, "examplemod"},
      {"not at a dot", "com.examplex", N},
      {"shorter than every key", "com", N},
      {"empty", "", N},
      {"trailing dot tries the dotless name next", "com.example.", "examplemod"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_namespace(index, c.name), c.id) << c.label;
  EXPECT_EQ(lookup_namespace(NamespaceIndex{}, "com.example"), N) << "empty index";
  EXPECT_EQ(index.size(), 2u) << "prefixes of keys are not keys";
  EXPECT_EQ(index.find("com"), nullptr) << "prefixes of keys are not keys";
}

// The shortest-first walk that stops early gives what trying every dotted prefix, longest first, gives;
// keys and names run past the parts that get entries of their own.
TEST(LookupNamespace, AgreesWithTryingEveryPrefixLongestFirst) {
  // The seed is fixed, so a failing round can be repeated.
  std::mt19937 rng(42);
  // With only two letters and the dot, random names often share prefixes and often have leading,
  // trailing or doubled dots. A length of zero is possible too, so the empty key is also tried.
  const char alphabet[] = {'a', 'b', '.'};
  auto random_name = [&](std::size_t max_size) {
    std::string s(rng() % (max_size + 1), 'a');
    for (char& c : s) c = alphabet[rng() % std::size(alphabet)];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    NamespaceIndex index;
    std::map<std::string, std::string> keys;
    for (int k = 0; k < 6; ++k) {
      const std::string key = random_name(14), id = "mod" + std::to_string(k);
      // Entered directly and not through index_namespace, which would strip trailing dots and drop
      // empty keys. Repeated keys overwrite in both containers, so their sizes must agree.
      index.insert_or_assign(key, id);
      keys[key] = id;
    }
    ASSERT_EQ(index.size(), keys.size()) << "round " << round;
    for (int n = 0; n < 20; ++n) {
      // Half the names go on from a key, so that deep keys are met, not only missed.
      std::string name = random_name(18);
      if (n % 2 == 1) name = std::next(keys.begin(), rng() % keys.size())->first + random_name(6);
      const std::string* expected = nullptr;
      // The reference tries the whole name and then cuts at the last dot: "a.b.a", "a.b", "a". For
      // ".a" the cut leaves the empty string, which is tried as well. The loop ends at the first
      // hit or when no dot is left.
      for (std::string_view candidate = name; expected == nullptr;) {
        if (auto it = keys.find(std::string(candidate)); it != keys.end()) expected = &it->second;
        const std::size_t dot = candidate.rfind('.');
        if (dot == std::string_view::npos) break;
        candidate = candidate.substr(0, dot);
      }
      const std::string* found = index.find_longest(name);
      // Both must be null or neither, which is settled first because the comparison below
      // dereferences both pointers.
      ASSERT_EQ(found == nullptr, expected == nullptr) << "round " << round << " name '" << name << "'";
      if (found) {
        EXPECT_EQ(*found, *expected) << "round " << round << " name '" << name << "'";
      }
      // The same name is also looked up exactly, where a match on a shorter prefix must not count.
      const auto exact = keys.find(name);
      const std::string* found_exact = index.find(name);
      ASSERT_EQ(found_exact == nullptr, exact == keys.end()) << "round " << round << " name '" << name << "'";
      if (found_exact) {
        EXPECT_EQ(*found_exact, exact->second);
      }
    }
  }
}

// All keys share "com." and many differ only in a final digit, as mod1 and mod12 do. Lookups start
// after the last insertion, so early entries must have survived the growth. "com.mod1" alone is a
// prefix and not a key, and "com.mod1x.core" must not match "com.mod1.core".
TEST(LookupNamespace, ManyKeysStayFoundAsTheIndexGrows) {
  NamespaceIndex index;
  for (int k = 0; k < 3000; ++k) index_namespace(index, "com.mod" + std::to_string(k) + ".core", "m" + std::to_string(k));
  EXPECT_EQ(index.size(), 3000u);
  for (int k = 0; k < 3000; ++k) {
    const std::string package = "com.mod" + std::to_string(k) + ".core";
    ASSERT_EQ(lookup_namespace(index, package + ".Block"), "m" + std::to_string(k)) << k;
    ASSERT_NE(index.find(package), nullptr) << k;
    EXPECT_EQ(index.find("com.mod" + std::to_string(k)), nullptr) << "a prefix only, " << k;
    EXPECT_EQ(lookup_namespace(index, "com.mod" + std::to_string(k) + "x.core"), std::nullopt) << k;
  }
}

// A frame is cut at its parenthesis and then at the last dot before it, which removes the method,
// and the rest is looked up. "com.example.Foo.bar(Foo.java:12)" leaves "com.example.Foo", which
// finds "com.example". "com.example()" leaves only "com" and finds nothing. Dots inside the
// parentheses do not count, and white space next to either cut is trimmed.
TEST(LookupFrame, LooksUpTheClassWithoutTheMethod) {
  const NamespaceIndex index = index_of({{"com.example", "examplemod"}, {"java.base/java.lang", "modular"}});
  struct Case {
    const char* label;
    std::string_view frame;
    OptId id;
  };
  const Case cases[] = {
      {"frame", "com.example.Foo.bar(Foo.java:12)", "examplemod"},
      {"no parentheses", "com.example.Foo", "examplemod"},
      {"spaces before the parenthesis", " com.example.Foo.bar  (Foo.java:1)", "examplemod"},
      {"non-ascii white space before the parenthesis", "com.example.Foo.bar\u00A0(Foo.java:1)", "examplemod"},
      {"non-ascii white space before the last dot", "com.example\u2003 .Foo(Foo.java:1)", "examplemod"},
      {"method of the package itself", "com.example.bar()", "examplemod"},
      {"class in the package root", "com.example()", N},
      {"module prefix kept", "java.base/java.lang.Thread.run(Thread.java:833)", "modular"},
      {"unknown module prefix", "app//com.example.Foo.bar(Foo.java:1)", N},
      {"no dot", "Foo(Foo.java:1)", N},
      {"dot only after the parenthesis", "bar(a.b.c)", N},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_frame(index, c.frame), c.id) << c.label;
}

// A logger that resolves ends the search, even if a frame points to another mod. Otherwise the
// continuation lines are read in order. After trimming, a frame line must start with a lower-case
// "at" and a space, and frames that resolve to nothing are skipped. So with java.lang first,
// org.other second and com.example third, the result is othermod.
TEST(AttributeEvent, UsesTheLoggerThenTheFirstResolvingFrame) {
  const NamespaceIndex index = index_of({{"com.example", "examplemod"}, {"org.other", "othermod"}});
  struct Case {
    const char* label;
    LogEvent e;
    OptId id;
  };
  const Case cases[] = {
      {"logger", event("x", LogLevel::info, "com.example.client.Render", "\tat org.other.A.b(A.java:1)", 1),
       "examplemod"},
      {"unresolved logger, then frame",
       event("x", LogLevel::error, "net.other.Thing",
             "Caused by: java.lang.RuntimeException\n\tat com.example.Foo.bar(Foo.java:12)", 2),
       "examplemod"},
      {"first resolving frame wins",
       event("x", LogLevel::error, N,
             "\tat java.lang.Thread.run(T.java:1)\r\n  at org.other.A.b()\n\tat com.example.C.d()", 3),
       "othermod"},
      {"upper-case At is no frame", event("x", LogLevel::error, N, "\tAt com.example.Foo.bar(Foo.java:12)", 1), N},
      {"at without space is no frame", event("x", LogLevel::error, N, "\tat\tcom.example.Foo.bar()", 1), N},
      {"non-ascii white space around a frame",
       event("x", LogLevel::error, N, "\u00A0at com.example.Foo.bar()\u3000", 1), "examplemod"},
      {"caused by is not consulted", event("x", LogLevel::error, N, "Caused by: com.example.Boom: x", 1), N},
      {"message and thread are not consulted", [] {
         // Built by hand because event() has no parameter for the thread. The message and the
         // thread both name the mod's package, and neither may lead to it.
         LogEvent e = event("com.example.Foo failed examplemod", LogLevel::error);
         e.thread = std::string_view("com.example.Worker");
         return e;
       }(), N},
      {"empty logger", event("x", LogLevel::error, "", "at com.example.A.b()", 1), "examplemod"},
  };
  for (const Case& c : cases) EXPECT_EQ(attribute_event(c.e, index), c.id) << c.label;

  const LogEvent e = event("x", LogLevel::info, "com.example.Main");
  const OptId id = attribute_event(e, index);
  ASSERT_TRUE(id);
  // Equal data pointers show that the result points into the index, so it must not be used after
  // the index is gone. The owned variant returns a string of its own.
  EXPECT_EQ(id->data(), index.find("com.example")->data()) << "a view of the stored id";
  EXPECT_EQ(attribute_event_owned(index, e), std::optional<std::string>("examplemod"));
  EXPECT_EQ(attribute_event_owned(NamespaceIndex{}, e), std::nullopt);
}

// A namespace has 3 to 64 ASCII letters, digits, dashes or underscores, with at least one
// lower-case letter. A colon must follow it, and then a lower-case letter, a slash or an
// underscore, which rules out "Foo.java:12". The ignored names are matched exactly, so a
// capitalised form is kept. Each name is reported once, in order of first appearance. In
// "abc:def:ghi:jkl" the last part has no colon after it and is left out.
TEST(ResourceNamespaces, FindsTokensFollowedByAColonAndAPathByte) {
  using List = std::vector<std::string_view>;
  struct Case {
    const char* label;
    std::string_view text;
    List found;
  };
  const Case cases[] = {
      {"texture", "examplemod:textures/block/ore.png", {"examplemod"}},
      {"ignored", "minecraft:stone", {}},
      {"digit after the colon", "Foo.java:12", {}},
      {"too short", "ab:c", {}},
      {"case kept, ignore list exact", "ExampleMod:item Minecraft:stone", {"ExampleMod", "Minecraft"}},
      {"colon at the end", "missing mymod:", {}},
      {"slash and underscore after", "alpha:/x beta:_y gamma:Z", {"alpha", "beta"}},
      {"distinct in order", "create:brass_casing, jei:x create:cogwheel", {"create", "jei"}},
      {"each token of a chain", "abc:def:ghi:jkl", {"abc", "def", "ghi"}},
      {"token bytes include dash", "my-mod_2:item", {"my-mod_2"}},
      {"no lower-case letter", "ABC:def 123:def", {}},
      {"64 bytes taken", std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:x"),
       {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}},
      {"65 bytes dropped", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:x", {}},
      {"after a dot", "com.mymod:item", {"mymod"}},
      {"non-ascii around", "über:stone modid:ä", {"ber"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(resource_namespaces(c.text), c.found) << c.label;
}

// The search from each colon gives what one left-to-right pass over the maximal token runs gives.
TEST(ResourceNamespaces, AgreesWithAForwardPassOverTokenRuns) {
  // The reference reads each run of token bytes to its end and only then tests the rules.
  const auto forward = [](std::string_view text) {
    const auto token_byte = [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; };
    std::vector<std::string_view> found;
    std::size_t pos = 0;
    while (pos < text.size()) {
      if (!token_byte(text[pos])) {
        ++pos;
        continue;
      }
      const std::size_t start = pos;
      while (pos < text.size() && token_byte(text[pos])) ++pos;
      // A token needs two more bytes, the colon and one after it, so this bound also protects the
      // read of next. On continue, pos already stands behind the run, so the loop moves on.
      if (pos + 1 >= text.size() || text[pos] != ':') continue;
      const char next = text[pos + 1];
      if (!(next >= 'a' && next <= 'z') && next != '/' && next != '_') continue;
      const std::string_view token = text.substr(start, pos - start);
      const bool lower = std::any_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      if (token.size() >= 3 && token.size() <= 64 && lower && token != "java" && token != "minecraft" &&
          std::find(found.begin(), found.end(), token) == found.end()) {
        found.push_back(token);
      }
    }
    return found;
  };
  std::mt19937 rng(7);
  // Whole words are among the pieces so that the ignored names turn up, alone or joined to other
  // letters. The last piece is a two-byte character, which must break a token.
  const std::string_view pieces[] = {"a", "b", "Z", "-", "_", ":", "/", " ", "1", "java", "minecraft", "\xC3\xA4"};
  // Short texts, and long ones that find more distinct namespaces than are kept in a plain list.
  for (int round = 0; round < 2200; ++round) {
    std::string text;
    // The first 2000 rounds join at most 23 pieces, and the last 200 join up to 1999.
    for (std::size_t n = rng() % (round < 2000 ? 24 : 2000); n > 0; --n) text += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(resource_namespaces(text), forward(text)) << "round " << round << " text '" << text << "'";
  }
}

// Only warnings, errors and fatal events count, so gamma_mod, seen at the information level and
// without a level, gets no row. Two mentions in one event count once, as for examplemod.
// Continuation lines are searched too: the fatal event has only "ok" as its message but brings
// alpha_mod to three.
TEST(NamespaceStats, CountsProblemEventsOncePerEvent) {
  const std::vector<LogEvent> events = {
      event("missing examplemod:textures/a.png, examplemod:textures/b.png", LogLevel::error),
      event("alpha_mod:x failed", LogLevel::warn),
      event("ok", LogLevel::fatal, N, "at alpha_mod:y", 1),
      event("gamma_mod:info only", LogLevel::info),
      event("gamma_mod:none", LogLevel::none),
      event("beta_mod:z", LogLevel::error),
      event("alpha_mod:z", LogLevel::error),
      event("Zeta:a alpha:b", LogLevel::warn),
  };
  const std::vector<NamespaceStat> stats = namespace_stats(events);
  std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> got;
  for (const NamespaceStat& s : stats) got.emplace_back(s.namespace_name, s.events, s.problem_events);
  // The highest count comes first. The four names with one event follow in byte order, which puts
  // "Zeta" before "alpha".
  const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> want = {
      {"alpha_mod", 3, 3}, {"Zeta", 1, 1}, {"alpha", 1, 1}, {"beta_mod", 1, 1}, {"examplemod", 1, 1}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(namespace_stats({}).empty());
}

}  // namespace
}  // namespace nuvrel
