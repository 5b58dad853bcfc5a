/*
 * Reads a single YAML document with libyaml and turns its events into a flat tree: records in one
 * array, scalar bytes in one string and child indices in another array. read_yaml runs a
 * YamlBuilder, whose loop adds a node per scalar or collection, attaches it to the innermost open
 * collection and fixes a collection's child range when it ends. An alias adds no node but reuses
 * the index of its target, so a node can have several parents. Depth, node and text limits are
 * checked as if each alias were a full copy, which bounds what a walk over the result can cost.
 * The remaining functions answer questions about a finished document.
 */
#include "logcore/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

namespace nuvrel {

// first and count are a byte range for a scalar but a range of child indices for a collection, so
// the kind has to be tested before they are used.
std::string_view YamlDocument::text(Node node) const {
  const Record& r = nodes_[node];
  if (r.kind != YamlKind::scalar) return {};
  return std::string_view(text_).substr(r.first, r.count);
}

// A mapping's keys and values alternate here, as libyaml reports them: {a: 1} has two children.
// The span points into the document and must not outlive it.
std::span<const YamlDocument::Node> YamlDocument::children(Node node) const {
  const Record& r = nodes_[node];
  if (r.kind == YamlKind::scalar) return {};
  return std::span<const Node>(children_).subspan(r.first, r.count);
}

namespace {

// Saturates instead of wrapping, so a huge position is reported as the largest value and not as a
// small, misleading one.
std::uint32_t clamp32(std::size_t v) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// libyaml counts lines and columns from zero, while messages count from one.
YamlMark to_mark(const yaml_mark_t& m) { return {clamp32(m.line + 1), clamp32(m.column + 1)}; }

std::string at(YamlMark m) {
  return " at line " + std::to_string(m.line) + " column " + std::to_string(m.column);
}

std::string parser_error(const yaml_parser_t& p) {
  const std::string problem = p.problem != nullptr ? p.problem : "unknown YAML error";
  switch (p.error) {
    case YAML_MEMORY_ERROR:
      return "out of memory while reading YAML";
    // A reader error arises while input bytes are being decoded, so it is located by byte offset
    // and not by line and column.
    case YAML_READER_ERROR:
      return problem + " at byte offset " + std::to_string(p.problem_offset);
    default:
      break;
  }
  std::string out = problem + at(to_mark(p.problem_mark));
  if (p.context != nullptr) out += " (" + std::string(p.context) + at(to_mark(p.context_mark)) + ")";
  return out;
}

// Frees a parsed event however the loop leaves.
struct EventGuard {
  // Declared only after a successful parse. Names, tags and values seen in a loop round point into
  // this event and die with it, so whatever is kept must be copied first.
  yaml_event_t& event;
  ~EventGuard() { yaml_event_delete(&event); }
};

// libyaml gives a null pointer for an absent tag or anchor, and building a string_view directly
// from null is undefined.
std::string_view as_view(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

YamlScalarStyle to_style(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return YamlScalarStyle::single_quoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return YamlScalarStyle::double_quoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return YamlScalarStyle::literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return YamlScalarStyle::folded;
    default:
      return YamlScalarStyle::plain;
  }
}

}  // namespace

// Turns the event stream into the node tree. The only stack is `open_`, a vector on the heap; children of
// the open collections wait in `pending_` and move into the document's children array when their
// collection ends, so every collection's children are contiguous.
class YamlBuilder {
 public:
  YamlBuilder(std::string_view text, const YamlLimits& limits) : text_(text), limits_(limits) {}

  std::expected<YamlDocument, std::string> run() {
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) return std::unexpected("out of memory while reading YAML");
    struct ParserGuard {
      yaml_parser_t& p;
      ~ParserGuard() { yaml_parser_delete(&p); }
    } parser_guard{parser};
    // The parser reads from the caller's bytes without taking a copy, so they must stay alive
    // until run returns.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    // Never guess UTF-16 from the first bytes: a rule book is UTF-8.
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

    int documents = 0;
    for (;;) {
      yaml_event_t event;
      if (yaml_parser_parse(&parser, &event) == 0) return std::unexpected(parser_error(parser));
      EventGuard event_guard{event};
      const YamlMark mark = to_mark(event.start_mark);
      switch (event.type) {
        case YAML_STREAM_END_EVENT:
          // An input that is empty or holds only comments reaches the stream end without a
          // document start.
          if (documents == 0) return std::unexpected("no YAML document");
          doc_.root_ = root_;
          // Moves the tree out and leaves the builder spent, so run is good for one call.
          return std::move(doc_);
        case YAML_DOCUMENT_START_EVENT:
          // Stop at the second document instead of reading it: one is all a caller may use.
          if (++documents > 1) return std::unexpected("more than one YAML document (the second begins" + at(mark) + ")");
          break;
        case YAML_SCALAR_EVENT: {
          const auto& s = event.data.scalar;
          const std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
          const YamlDocument::Node node = add_node(YamlKind::scalar, as_view(s.tag), mark);
          // The reference is taken after add_node, which may reallocate the array, and is not used
          // once another node can be added.
          YamlDocument::Record& r = doc_.nodes_[node];
          r.style = to_style(s.style);
          // The offset is the text size before the append below; taken afterwards it would point
          // past this scalar.
          r.first = doc_.text_.size();
          r.count = value.size();
          r.complete = true;
          r.expanded_nodes = 1;
          r.expanded_text = value.size();
          doc_.text_.append(value);
          if (auto counted = count(1, value.size(), mark); !counted) return std::unexpected(counted.error());
          anchor(as_view(s.anchor), node);
          attach(node);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          const bool is_map = event.type == YAML_MAPPING_START_EVENT;
          // The new collection counts as a level: with a limit of 2 and two collections open, a
          // third is refused.
          if (open_.size() + 1 > limits_.max_depth) {
            return std::unexpected("collections nested deeper than " + std::to_string(limits_.max_depth) +
                                   " levels" + at(mark));
          }
          const yaml_char_t* tag = is_map ? event.data.mapping_start.tag : event.data.sequence_start.tag;
          const yaml_char_t* name = is_map ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
          const YamlDocument::Node node = add_node(is_map ? YamlKind::mapping : YamlKind::sequence, as_view(tag), mark);
          if (auto counted = count(1, 0, mark); !counted) return std::unexpected(counted.error());
          // The name is registered before the children are read, so in &a [*a] the alias finds its
          // own unfinished collection and gets the precise error, not "unknown alias".
          anchor(as_view(name), node);
          attach(node);
          // Must come after count and attach: pushed earlier, the collection would become its own
          // child. The saved pending size and totals thus exclude its children but include the
          // node itself.
          open_.push_back({node, pending_.size(), expanded_nodes_, expanded_text_, 0});
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          close();
          break;
        case YAML_ALIAS_EVENT: {
          const std::string_view name = as_view(event.data.alias.anchor);
          const auto found = anchors_.find(std::string(name));
          if (found == anchors_.end()) return std::unexpected("unknown alias '" + std::string(name) + "'" + at(mark));
          const YamlDocument::Record& target = doc_.nodes_[found->second];
          if (!target.complete) {
            return std::unexpected("alias '" + std::string(name) + "' refers to a collection that contains it" +
                                   at(mark));
          }
          // The target brings its own levels along: inside two open collections, a target of
          // height 3 reaches depth 5.
          if (open_.size() + target.height > limits_.max_depth) {
            return std::unexpected("collections nested deeper than " + std::to_string(limits_.max_depth) +
                                   " levels" + at(mark));
          }
          // Charges the whole expansion although only one index is stored. For a target [x, y]
          // that is three nodes per alias, so ten aliases to it add thirty.
          if (auto counted = count(target.expanded_nodes, target.expanded_text, mark); !counted) {
            return std::unexpected(counted.error());
          }
          // Shares the target's node; the alias itself leaves no trace or position in the tree.
          attach(found->second);
          break;
        }
        default:  // stream start, document end
          break;
      }
    }
  }

 private:
  struct Open {
    YamlDocument::Node node;
    // Where this collection's children begin in pending_; whatever lies before belongs to the
    // collections around it.
    std::size_t pending_start;
    std::uint64_t nodes_before;  // expanded counts right after this collection's own node was counted
    std::uint64_t text_before;
    // Height of the tallest child whose height is known so far.
    std::uint32_t child_height;
  };

  YamlDocument::Node add_node(YamlKind kind, std::string_view tag, YamlMark mark) {
    YamlDocument::Record r;
    r.kind = kind;
    r.line = mark.line;
    r.column = mark.column;
    if (!tag.empty()) {
      // The candidate index is the size before insertion, which is where a new tag lands. A
      // repeated tag keeps its first index, so each distinct tag is stored once.
      const auto [it, inserted] = tag_index_.try_emplace(std::string(tag), clamp32(doc_.tags_.size()));
      if (inserted) doc_.tags_.emplace_back(tag);
      r.tag = it->second;
    }
    doc_.nodes_.push_back(r);
    return static_cast<YamlDocument::Node>(doc_.nodes_.size() - 1);
  }

  // Adds one use of a node (a new one, or an alias's copy) to the expanded size and checks the caps. The caps
  // bound the node count, so node indices fit in 32 bits.
  std::expected<void, std::string> count(std::uint64_t nodes, std::uint64_t text, YamlMark mark) {
    // An alias target's size is already part of the running total, so one addition at most doubles
    // it before the check. A total equal to its cap is still accepted.
    expanded_nodes_ += nodes;
    expanded_text_ += text;
    if (expanded_nodes_ > limits_.max_expanded_nodes) {
      return std::unexpected("more than " + std::to_string(limits_.max_expanded_nodes) +
                             " nodes with aliases expanded" + at(mark));
    }
    if (expanded_text_ > limits_.max_expanded_text) {
      return std::unexpected("more than " + std::to_string(limits_.max_expanded_text) +
                             " bytes of text with aliases expanded" + at(mark));
    }
    return {};
  }

  void anchor(std::string_view name, YamlDocument::Node node) {
    // A reused name points to its latest node from here on. Aliases read earlier keep their target
    // because they were resolved to an index at once.
    if (!name.empty()) anchors_.insert_or_assign(std::string(name), node);
  }

  void attach(YamlDocument::Node node) {
    if (open_.empty()) {
      root_ = node;
      return;
    }
    pending_.push_back(node);
    // Final for scalars and alias targets. A collection that is just opening has no final height
    // yet, so close passes it up later.
    open_.back().child_height = std::max(open_.back().child_height, doc_.nodes_[node].height);
  }

  // For [a, [b, c]] the nodes are 0 to 4 in reading order and pending_ grows to 1, 2, 3, 4.
  // Closing the inner list moves 3, 4 out and gives it first 0 and count 2; closing the outer one
  // appends 1, 2 and gives it first 2 and count 2. Inner ranges therefore come before outer ones.
  void close() {
    const Open o = open_.back();
    open_.pop_back();
    YamlDocument::Record& r = doc_.nodes_[o.node];
    r.first = doc_.children_.size();
    r.count = pending_.size() - o.pending_start;
    doc_.children_.insert(doc_.children_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(o.pending_start),
                          pending_.end());
    pending_.resize(o.pending_start);
    r.complete = true;
    r.height = o.child_height + 1;
    // The leading 1 is the collection itself, which nodes_before already includes. In the example
    // above the inner list gets 1 + (5 - 3) = 3 and the outer 1 + (5 - 1) = 5.
    r.expanded_nodes = 1 + (expanded_nodes_ - o.nodes_before);
    r.expanded_text = expanded_text_ - o.text_before;
    // Only now is this height final, so the parent learns it here and not when the node was
    // attached.
    if (!open_.empty()) open_.back().child_height = std::max(open_.back().child_height, r.height);
  }

  std::string_view text_;
  YamlLimits limits_;
  YamlDocument doc_;
  std::vector<Open> open_;
  // Children of all open collections in one stack, innermost last; empty again once the root has
  // closed.
  std::vector<YamlDocument::Node> pending_;
  std::unordered_map<std::string, YamlDocument::Node> anchors_;
  std::unordered_map<std::string, std::uint32_t> tag_index_;
  std::uint64_t expanded_nodes_ = 0;
  std::uint64_t expanded_text_ = 0;
  YamlDocument::Node root_ = 0;
};

// Scalars and tags are copied into the document, so the result does not depend on text after the
// call.
std::expected<YamlDocument, std::string> read_yaml(std::string_view text, const YamlLimits& limits) {
  return YamlBuilder(text, limits).run();
}

namespace {

// Just these four spellings count; a mix such as "nULL" is ordinary text.
bool is_null_word(std::string_view t) { return t == "~" || t == "null" || t == "Null" || t == "NULL"; }

}  // namespace

// Quoting or block style always makes a string, so "null" in quotes is not null, while a key with
// nothing after its colon is.
YamlNullForm yaml_null_form(const YamlDocument& doc, YamlDocument::Node node) {
  if (doc.kind(node) != YamlKind::scalar || doc.style(node) != YamlScalarStyle::plain) return YamlNullForm::not_null;
  const std::string_view tag = doc.tag(node);
  const std::string_view text = doc.text(node);
  if (tag.empty()) return text.empty() || is_null_word(text) ? YamlNullForm::null : YamlNullForm::not_null;
  // An explicit null tag demands one of the four words; an empty text, null when untagged, is
  // invalid here. With a different tag, even the word null is not null.
  if (tag == YAML_NULL_TAG) return is_null_word(text) ? YamlNullForm::null : YamlNullForm::invalid;
  return YamlNullForm::not_null;
}

// "!name" gives "name". A lone "!" and a tag in its long form, which does not start with "!", both
// give an empty result, the same as no tag.
std::string_view yaml_local_tag_name(const YamlDocument& doc, YamlDocument::Node node) {
  const std::string_view tag = doc.tag(node);
  if (tag.size() < 2 || tag[0] != '!') return {};
  return tag.substr(1);
}

std::string_view yaml_kind_text(YamlKind kind) {
  switch (kind) {
    case YamlKind::sequence:
      return "a sequence";
    case YamlKind::mapping:
      return "a mapping";
    default:
      return "a scalar";
  }
}

}  // namespace nuvrel
