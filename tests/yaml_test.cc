/*
 * Checks how YAML text is read into a document of nodes, and which texts are refused. A successful
 * read is examined through the document, which gives a node's kind, text, style, tag, position and
 * children; two helpers then judge null forms and local tags from those. A failed read must give a
 * single line that says what is wrong and, for most causes, where. The last tests bound nesting,
 * node count and text size as they would be with aliases expanded, since a small input can stand
 * for a huge tree.
 */
#include "logcore/yaml.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace nuvrel {
namespace {

using Node = YamlDocument::Node;

// The value of the first entry of a top-level mapping.
Node first_value(const YamlDocument& doc) { return doc.children(doc.root())[1]; }

// Reading resolves quoting, escapes and folding but does not interpret the value: 042 and yes stay
// text, and ~ stays a tilde. Style and tag are kept beside the text so that later code can tell a
// plain empty value from a quoted one.
TEST(YamlRead, ScalarsKeepTheirTextStyleAndTag) {
  struct Case {
    const char* label;
    std::string yaml;
    std::string text;
    YamlScalarStyle style;
    std::string tag;
  };
  // A doubled quote inside single quotes stands for one, so 'it''s' reads as it's. The shorthand
  // !!str expands to its full tag, and !<!fatal> gives the same tag as !fatal. The folded block
  // joins its two lines with a space, and a CRLF line end leaves no carriage return in the value.
  const Case cases[] = {
      {"tilde", "v: ~", "~", YamlScalarStyle::plain, ""},
      {"null word", "v: null", "null", YamlScalarStyle::plain, ""},
      {"empty value", "v:", "", YamlScalarStyle::plain, ""},
      {"double quoted empty", "v: \"\"", "", YamlScalarStyle::double_quoted, ""},
      {"single quoted", "v: 'it''s'", "it's", YamlScalarStyle::single_quoted, ""},
      {"escapes resolved", "v: \"a\\tb\"", "a\tb", YamlScalarStyle::double_quoted, ""},
      {"number stays text", "v: 042", "042", YamlScalarStyle::plain, ""},
      {"boolean stays text", "v: yes", "yes", YamlScalarStyle::plain, ""},
      {"null tag", "v: !!null ~", "~", YamlScalarStyle::plain, std::string(YAML_NULL_TAG)},
      {"local tag, no text", "v: !fatal", "", YamlScalarStyle::plain, "!fatal"},
      {"verbatim local tag", "v: !<!fatal> x", "x", YamlScalarStyle::plain, "!fatal"},
      {"str tag", "v: !!str true", "true", YamlScalarStyle::plain, "tag:yaml.org,2002:str"},
      {"literal block", "v: |\n  x\n", "x\n", YamlScalarStyle::literal, ""},
      {"folded block", "v: >\n  a\n  b\n", "a b\n", YamlScalarStyle::folded, ""},
      {"crlf line ends", "v: a\r\nw: b\r\n", "a", YamlScalarStyle::plain, ""},
      {"trailing space kept in quotes", "v: \"requires mod \"", "requires mod ", YamlScalarStyle::double_quoted, ""},
  };
  for (const Case& c : cases) {
    auto doc = read_yaml(c.yaml);
    ASSERT_TRUE(doc) << c.label << ": " << doc.error();
    const Node v = first_value(*doc);
    EXPECT_EQ(doc->kind(v), YamlKind::scalar) << c.label;
    EXPECT_EQ(doc->text(v), c.text) << c.label;
    EXPECT_EQ(doc->style(v), c.style) << c.label;
    EXPECT_EQ(doc->tag(v), c.tag) << c.label;
  }
}

TEST(YamlRead, NullFormAndLocalTagName) {
  struct Case {
    const char* label;
    std::string yaml;
    YamlNullForm null_form;
    std::string local_tag;
  };
  // Untagged, only plain empty text, ~, null, Null and NULL count as null; nULL, quoted text and
  // blocks do not. Under !!null a plain scalar has to be spelled out: ~ is null, but empty text is
  // invalid although it would be null without the tag. Any other tag shown here makes even ~ not
  // null. The local name is the tag without its "!", and it is empty for !!str and for a lone "!".
  const Case cases[] = {
      {"empty", "v:", YamlNullForm::null, ""},
      {"tilde", "v: ~", YamlNullForm::null, ""},
      {"Null", "v: Null", YamlNullForm::null, ""},
      {"NULL", "v: NULL", YamlNullForm::null, ""},
      {"nULL is text", "v: nULL", YamlNullForm::not_null, ""},
      {"quoted null word", "v: 'null'", YamlNullForm::not_null, ""},
      {"quoted empty", "v: ''", YamlNullForm::not_null, ""},
      {"literal empty", "v: |\n", YamlNullForm::not_null, ""},
      {"tagged tilde", "v: !!null ~", YamlNullForm::null, ""},
      {"tagged NULL", "v: !!null NULL", YamlNullForm::null, ""},
      {"tagged empty", "v: !!null", YamlNullForm::invalid, ""},
      {"tagged word", "v: !!null nothing", YamlNullForm::invalid, ""},
      {"tagged quoted", "v: !!null ''", YamlNullForm::not_null, ""},
      {"other tag", "v: !!str ~", YamlNullForm::not_null, ""},
      {"local tag", "v: !fatal ~", YamlNullForm::not_null, "fatal"},
      {"bare bang", "v: ! x", YamlNullForm::not_null, ""},
      {"mapping", "v: {}", YamlNullForm::not_null, ""},
      {"tagged mapping", "v: !conflict {}", YamlNullForm::not_null, "conflict"},
  };
  for (const Case& c : cases) {
    auto doc = read_yaml(c.yaml);
    ASSERT_TRUE(doc) << c.label << ": " << doc.error();
    EXPECT_EQ(yaml_null_form(*doc, first_value(*doc)), c.null_form) << c.label;
    EXPECT_EQ(yaml_local_tag_name(*doc, first_value(*doc)), c.local_tag) << c.label;
  }
}

TEST(YamlRead, MappingsAlternateKeysAndValuesAndAliasesShareNodes) {
  auto doc = read_yaml("a: &x [1, {k: v}]\nb: *x\nc: &y s\nd: *y\n");
  ASSERT_TRUE(doc) << doc.error();
  const auto top = doc->children(doc->root());
  // Four entries give eight children, with keys at even and values at odd indexes. ASSERT protects
  // the indexing below.
  ASSERT_EQ(top.size(), 8u);
  EXPECT_EQ(doc->text(top[0]), "a");
  EXPECT_EQ(doc->text(top[6]), "d");
  EXPECT_EQ(top[1], top[3]);  // the alias is the anchored sequence itself, not a copy
  EXPECT_EQ(top[5], top[7]);
  const auto seq = doc->children(top[1]);
  ASSERT_EQ(seq.size(), 2u);
  EXPECT_EQ(doc->text(seq[0]), "1");
  EXPECT_EQ(doc->kind(seq[1]), YamlKind::mapping);
  // root, 4 keys, the sequence with 1 and a mapping of two scalars, the scalar s
  EXPECT_EQ(doc->node_count(), 1u + 4u + 1u + 1u + 1u + 2u + 1u);
  EXPECT_EQ(doc->mark(top[6]).line, 4u);
  // Column 4 is where &x stands, not the bracket at column 7: the position of an anchored node
  // includes its anchor. Lines and columns count from 1.
  EXPECT_EQ(doc->mark(top[1]).column, 4u);
}

TEST(YamlRead, ARedefinedAnchorNamesItsLatestNode) {
  auto doc = read_yaml("a: &x one\nb: *x\nc: &x two\nd: *x\n");
  ASSERT_TRUE(doc) << doc.error();
  const auto top = doc->children(doc->root());
  EXPECT_EQ(doc->text(top[3]), "one");
  EXPECT_EQ(doc->text(top[7]), "two");
}

TEST(YamlRead, RefusesWithOneLineNamingThePlace) {
  struct Case {
    const char* label;
    std::string yaml;
    std::string error;  // exact, or a prefix when `prefix_only`
    bool prefix_only = false;
  };
  const Case cases[] = {
      {"empty", "", "no YAML document"},
      {"comments only", "# a\n  # b\n", "no YAML document"},
      {"two documents", "a: 1\n---\nb: 2\n", "more than one YAML document (the second begins at line 2 column 1)"},
      {"two empty documents", "---\n---\n", "more than one YAML document (the second begins at line 2 column 1)"},
      {"unknown alias", "a: *nope\n", "unknown alias 'nope' at line 1 column 4"},
      {"alias inside its own collection", "a: &r [1, *r]\n", "alias 'r' refers to a collection that contains it at line 1 column 11"},
      {"syntax", "a: [1, 2\nb: 3\n",
       "did not find expected ',' or ']' at line 2 column 2 (while parsing a flow sequence at line 1 column 4)"},
      {"tab indentation", "a:\n\t- b\n", "found character that cannot start any token at line 2 column 1 (while scanning for the next token at line 2 column 1)"},
      {"invalid utf-8", "a: \xFF\n", "invalid leading UTF-8 octet at byte offset 3"},
      {"a utf-16 mark is not a hint", std::string("\xFF\xFE" "a\0:\0 \0b\0", 10), "invalid leading UTF-8 octet at byte offset 0"},
  };
  for (const Case& c : cases) {
    auto doc = read_yaml(c.yaml);
    ASSERT_FALSE(doc) << c.label;
    if (c.prefix_only) {
      EXPECT_TRUE(doc.error().starts_with(c.error)) << c.label << ": " << doc.error();
    } else {
      EXPECT_EQ(doc.error(), c.error) << c.label;
    }
    // Checked apart from the message itself, so a case that compares only a prefix still proves
    // the error has no second line.
    EXPECT_EQ(doc.error().find('\n'), std::string::npos) << c.label;
  }
}

TEST(YamlRead, CapsNestingAndExpandedSize) {
  // Each of these sets one limit and leaves the others at their defaults, so a refusal can be
  // traced to the limit under test.
  const YamlLimits depth3{.max_depth = 3};
  const YamlLimits nodes20{.max_expanded_nodes = 20};
  const YamlLimits text10{.max_expanded_text = 10};
  struct Case {
    const char* label;
    YamlLimits limits;
    std::string yaml;
    std::string error;  // empty: accepted
  };
  // The limits are inclusive: the value at the cap passes and one more fails. An alias counts as
  // if its target were written out again. For nodes, the outer list (1) and the anchored list with
  // nine letters (10) make 11, and the alias adds 10 more, giving 21 against 20. For text, 4 + 3 +
  // 3 = 10 bytes pass and 5 + 3 + 3 = 11 do not. For depth, an alias to two levels placed inside
  // two others makes four.
  const Case cases[] = {
      {"three levels", depth3, "[[[x]]]", ""},
      {"four levels", depth3, "[[[[x]]]]", "collections nested deeper than 3 levels at line 1 column 4"},
      {"four levels in block form", depth3, "a:\n  b:\n    - [x]\n",
       "collections nested deeper than 3 levels at line 3 column 7"},
      {"alias makes it deeper", depth3, "- &d [[x]]\n- [*d]\n",
       "collections nested deeper than 3 levels at line 2 column 4"},
      {"twenty nodes", nodes20, "[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s]", ""},
      {"twenty-one nodes", nodes20, "[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t]",
       "more than 20 nodes with aliases expanded at line 1 column 59"},
      {"alias counted as a copy", nodes20, "- &a [a, b, c, d, e, f, g, h, i]\n- *a\n",
       "more than 20 nodes with aliases expanded at line 2 column 3"},
      {"ten bytes of text", text10, "[1234, &t 123, *t]", ""},
      {"eleven bytes through an alias", text10, "[12345, &t 123, *t]",
       "more than 10 bytes of text with aliases expanded at line 1 column 17"},
  };
  for (const Case& c : cases) {
    auto doc = read_yaml(c.yaml, c.limits);
    if (c.error.empty()) {
      EXPECT_TRUE(doc) << c.label << ": " << doc.error();
    } else {
      ASSERT_FALSE(doc) << c.label;
      EXPECT_EQ(doc.error(), c.error) << c.label;
    }
  }
}

// The classic exponential shape: nine levels of ten aliases each would expand to 10^9 nodes.
TEST(YamlRead, BillionLaughsIsRefusedAtTheAliasThatCrossesTheCap) {
  std::string yaml = "l0: &l0 \"lol\"\n";
  for (int i = 1; i <= 9; ++i) {
    const std::string prev = "*l" + std::to_string(i - 1);
    yaml += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) yaml += (k ? ", " : "") + prev;
    yaml += "]\n";
  }
  auto doc = read_yaml(yaml);
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error().starts_with("more than 1000000 nodes with aliases expanded at line 7 ")) << doc.error();

  // Shallow fan-out of one long text: few nodes, but far more text than the cap once expanded.
  std::string wide = "t: &t \"" + std::string(1 << 16, 'x') + "\"\nu: [";
  // The text is 65536 bytes long, so with 300 aliases it expands to 301 * 65536 = 19726336 bytes.
  // That exceeds the 16777216 cap while the node count stays just above 300, so only the text
  // limit can refuse it.
  for (int k = 0; k < 300; ++k) wide += (k ? ", " : "") + std::string("*t");
  wide += "]\n";
  auto text_bomb = read_yaml(wide);
  ASSERT_FALSE(text_bomb);
  EXPECT_TRUE(text_bomb.error().starts_with("more than 16777216 bytes of text with aliases expanded at line 2 "))
      << text_bomb.error();
}

}  // namespace
}  // namespace nuvrel
