// A YAML reader on libyaml's event API: one document read into a flat, immutable tree of nodes.
//
// Scalars keep their text as written (escapes resolved, nothing resolved to numbers or booleans), their style
// and their tag, so a caller can tell `~`, `null`, an empty value and `""` apart. An alias shares the node it
// names instead of copying it. The tree is built without recursion, and both the nesting depth and the size of
// the document with every alias expanded are capped, so hostile text can exhaust neither the stack nor memory
// (a "billion laughs" is refused at the alias that crosses the cap).
//
// A YamlDocument owns all its nodes and texts; it is a plain value, safe to read from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

enum class YamlKind : std::uint8_t { scalar, sequence, mapping };
enum class YamlScalarStyle : std::uint8_t { plain, single_quoted, double_quoted, literal, folded };

// Where a node begins; line and column count from 1, the column in characters.
struct YamlMark {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct YamlLimits {
  // Collections nested inside each other on any path from the root, aliases expanded.
  std::uint32_t max_depth = 64;
  // Nodes of the document counting every alias as a copy of what it names.
  std::uint64_t max_expanded_nodes = 1'000'000;
  // Bytes of scalar text, counted the same way.
  std::uint64_t max_expanded_text = 16u << 20;
};

inline constexpr std::string_view YAML_NULL_TAG = "tag:yaml.org,2002:null";

class YamlDocument {
 public:
  using Node = std::uint32_t;

  Node root() const { return root_; }
  YamlKind kind(Node node) const { return nodes_[node].kind; }
  // Scalars: the value. Collections: the empty text.
  std::string_view text(Node node) const;
  // Scalars: how the value was written. Collections: plain.
  YamlScalarStyle style(Node node) const { return nodes_[node].style; }
  // The resolved tag ("!name" for a local tag, YAML_NULL_TAG for "!!null"); the empty text when untagged.
  std::string_view tag(Node node) const { return tags_[nodes_[node].tag]; }
  // Sequence: its items. Mapping: keys and values alternating (key, value, key, value, ...). Scalar: empty.
  std::span<const Node> children(Node node) const;
  YamlMark mark(Node node) const { return {nodes_[node].line, nodes_[node].column}; }
  // Distinct nodes held; an alias adds none.
  std::size_t node_count() const { return nodes_.size(); }

 private:
  friend class YamlBuilder;
  struct Record {
    YamlKind kind = YamlKind::scalar;
    YamlScalarStyle style = YamlScalarStyle::plain;
    bool complete = false;        // a collection is incomplete until its end event
    std::uint32_t tag = 0;        // index into tags_; tags_[0] is the empty text
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t height = 0;     // collections on the deepest path from here down, this one included
    std::size_t first = 0;        // scalar: offset into text_; collection: offset into children_
    std::size_t count = 0;
    std::uint64_t expanded_nodes = 0;
    std::uint64_t expanded_text = 0;
  };
  std::vector<Record> nodes_;
  std::vector<Node> children_;
  std::string text_;
  std::vector<std::string> tags_{std::string()};
  Node root_ = 0;
};

// Reads the text as exactly one YAML document (UTF-8 assumed; libyaml itself skips a byte-order mark at the
// start of a line). Anchors may be redefined; an alias names the latest node of its anchor.
// Error (one line; L and C are a line and a column):
//   the parser's own description: "<problem> at line L column C" with " (<context> at line L column C)"
//     when libyaml gives one, or "<problem> at byte offset N" for undecodable input;
//   "no YAML document"; "more than one YAML document (the second begins at line L column C)";
//   "unknown alias '<name>' at line L column C";
//   "alias '<name>' refers to a collection that contains it at line L column C";
//   "collections nested deeper than <max_depth> levels at line L column C";
//   "more than <max_expanded_nodes> nodes with aliases expanded at line L column C";
//   "more than <max_expanded_text> bytes of text with aliases expanded at line L column C".
std::expected<YamlDocument, std::string> read_yaml(std::string_view text, const YamlLimits& limits = {});

// The null reading of a scalar: a plain untagged "", "~", "null", "Null" or "NULL", or a plain scalar tagged
// YAML_NULL_TAG whose text is "~", "null", "Null" or "NULL", is null. A plain scalar tagged YAML_NULL_TAG with
// any other text (the empty one included) is invalid. Anything else, every quoted scalar and every
// collection included, is not null.
enum class YamlNullForm { not_null, null, invalid };
YamlNullForm yaml_null_form(const YamlDocument& doc, YamlDocument::Node node);

// The name of a local tag ("!fatal" gives "fatal"); the empty text when the node has none or its tag is not
// local ("!!str", a bare "!").
std::string_view yaml_local_tag_name(const YamlDocument& doc, YamlDocument::Node node);

// "a scalar", "a sequence" or "a mapping", for error texts.
std::string_view yaml_kind_text(YamlKind kind);

}  // namespace nuvrel
