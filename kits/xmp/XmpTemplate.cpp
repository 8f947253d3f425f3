// TXMPUtils::ApplyTemplate with the toolkit's documented add and replace actions:
// - a template property with an empty value (or a struct or array without children) is ignored;
// - add: a property missing from the working object is added whole;
// - replace: an existing simple property takes the template's value (and qualifiers);
// - a property whose form (simple, struct, array kind) differs between the two is left alone;
// - with add, structs merge field by field (recursively), language alternatives merge by xml:lang
//   (x-default kept first; with replace an existing language takes the template's text), and
//   other arrays gain the template items that have no equivalent item yet (simple items compare
//   by value and xml:lang, structs by fields in any order, arrays by items in any order);
// - with replace alone, an existing struct or array is replaced whole.
// Exempi has no node-level copy, so the merge runs on our own tree and every changed top-level
// property is rewritten through path calls into a copy that replaces the working object only
// once every write succeeded.
#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "XmpToolkit.h"

namespace xmpkit::TXMPUtils {
namespace {

struct Node {
    std::string step;  // "ns:Name", "[3]" or "?ns:qual"
    std::string value;
    uint32_t options = 0;
    std::deque<Node> qualifiers;
    std::deque<Node> children;

    bool operator==(const Node& o) const {
        return step == o.step && value == o.value && Form() == o.Form() &&
               (options & kXMP_PropValueIsURI) == (o.options & kXMP_PropValueIsURI) &&
               qualifiers == o.qualifiers && children == o.children;
    }
    uint32_t Form() const { return options & kXMP_PropCompositeMask; }
    bool IsSimple() const { return Form() == 0; }
    bool IsEmpty() const { return IsSimple() ? value.empty() : children.empty(); }
    const Node* Qualifier(const std::string& name) const {
        for (const Node& q : qualifiers) {
            if (q.step == "?" + name) return &q;
        }
        return nullptr;
    }
    std::string Lang() const {
        const Node* q = Qualifier("xml:lang");
        return q == nullptr ? std::string() : q->value;
    }
};

struct Schema {
    std::string uri;
    std::deque<Node> properties;
};

// The parent's path and this node's step, from the iterator's full path.
void SplitPath(const std::string& path, std::string* parent, std::string* step) {
    const size_t slash = path.rfind('/');
    const size_t bracket = path.rfind('[');
    if (!path.empty() && path.back() == ']' && bracket != std::string::npos &&
        (slash == std::string::npos || bracket > slash)) {
        *parent = path.substr(0, bracket);
        *step = path.substr(bracket);
    } else if (slash != std::string::npos) {
        *parent = path.substr(0, slash);
        *step = path.substr(slash + 1);
    } else {
        parent->clear();
        *step = path;
    }
}

std::vector<Schema> ReadTree(const TXMPMeta& meta) {
    std::vector<Schema> schemas;
    // Nodes by full path; deques keep the addresses stable while they grow.
    std::unordered_map<std::string, Node*> index;
    auto find = [&index](const std::string& path) -> Node* {
        auto it = index.find(path);
        return it == index.end() ? nullptr : it->second;
    };
    TXMPIterator iter(meta, "", "", 0);
    std::string ns, path, value;
    uint32_t options = 0;
    while (iter.Next(&ns, &path, &value, &options)) {
        if ((options & kXMP_SchemaNode) != 0 || path.empty()) {
            schemas.push_back(Schema{ns, {}});
            index.clear();
            continue;
        }
        if (schemas.empty() || schemas.back().uri != ns) schemas.push_back(Schema{ns, {}});
        std::string parentPath, step;
        SplitPath(path, &parentPath, &step);
        Node node{step, value, options, {}, {}};
        std::deque<Node>* list = &schemas.back().properties;
        if (!parentPath.empty()) {
            Node* parent = find(parentPath);
            if (parent == nullptr)
                throw XMP_Error(kXMPErr_InternalFailure, "ApplyTemplate: orphan node " + path);
            list = step[0] == '?' ? &parent->qualifiers : &parent->children;
        }
        list->push_back(std::move(node));
        index[path] = &list->back();
    }
    return schemas;
}

bool Equivalent(const Node& a, const Node& b);

bool SameItems(const std::deque<Node>& a, const std::deque<Node>& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&b](const Node& x) {
        return std::any_of(b.begin(), b.end(), [&x](const Node& y) { return Equivalent(x, y); });
    });
}

bool Equivalent(const Node& a, const Node& b) {
    if (a.Form() != b.Form()) return false;
    if (a.IsSimple()) return a.value == b.value && a.Lang() == b.Lang();
    if ((a.options & kXMP_PropValueIsStruct) != 0) {
        if (a.children.size() != b.children.size()) return false;
        return std::all_of(a.children.begin(), a.children.end(), [&b](const Node& field) {
            return std::any_of(b.children.begin(), b.children.end(), [&field](const Node& other) {
                return field.step == other.step && Equivalent(field, other);
            });
        });
    }
    return SameItems(a.children, b.children);
}

Node* FindStep(std::deque<Node>& list, const std::string& step) {
    for (Node& n : list) {
        if (n.step == step) return &n;
    }
    return nullptr;
}

std::string IndexStep(size_t index) {
    std::string step(1, '[');
    step += std::to_string(index);
    step += ']';
    return step;
}

void Renumber(std::deque<Node>& items) {
    for (size_t i = 0; i < items.size(); ++i) items[i].step = IndexStep(i + 1);
}

// Merges src into the list that holds dest (or should hold it). Returns nothing: the caller
// compares before and after.
void Merge(std::deque<Node>& destList, const Node& src, bool add, bool replace) {
    if (src.IsEmpty()) return;
    Node* dest = FindStep(destList, src.step);
    if (dest == nullptr) {
        if (add) destList.push_back(src);
        return;
    }
    if (src.Form() != dest->Form()) return;
    if (src.IsSimple()) {
        if (replace) *dest = src;
        return;
    }
    if (!add) {
        if (replace) *dest = src;
        return;
    }
    if ((src.options & kXMP_PropValueIsStruct) != 0) {
        for (const Node& field : src.children) Merge(dest->children, field, add, replace);
    } else if ((src.options & kXMP_PropArrayIsAltText) != 0) {
        for (const Node& item : src.children) {
            if (item.IsEmpty()) continue;
            const std::string lang = item.Lang();
            auto same = std::find_if(dest->children.begin(), dest->children.end(),
                                     [&lang](const Node& d) { return d.Lang() == lang; });
            if (same != dest->children.end()) {
                if (replace) same->value = item.value;
            } else if (lang == "x-default") {
                dest->children.push_front(item);
            } else {
                dest->children.push_back(item);
            }
        }
        Renumber(dest->children);
    } else {
        for (const Node& item : src.children) {
            if (item.IsEmpty()) continue;
            const bool present = std::any_of(dest->children.begin(), dest->children.end(),
                                             [&item](const Node& d) { return Equivalent(item, d); });
            if (!present) dest->children.push_back(item);
        }
        Renumber(dest->children);
    }
}

void WriteNode(TXMPMeta& meta, const char* ns, const std::string& path, const Node& node);

void WriteQualifiers(TXMPMeta& meta, const char* ns, const std::string& path, const Node& node) {
    // xml:lang first: the toolkit keeps it as the first qualifier.
    std::vector<const Node*> order;
    for (const Node& q : node.qualifiers) {
        if (q.step == "?xml:lang")
            order.insert(order.begin(), &q);
        else
            order.push_back(&q);
    }
    for (const Node* q : order) {
        if (!q->IsSimple() || !q->qualifiers.empty()) {
            throw XMP_Error(kXMPErr_BadXMP, "ApplyTemplate: composite qualifier at " + path);
        }
        meta.SetProperty(ns, (path + "/" + q->step).c_str(), q->value.c_str(),
                         q->options & kXMP_PropValueIsURI);
    }
}

void WriteNode(TXMPMeta& meta, const char* ns, const std::string& path, const Node& node) {
    if (node.IsSimple()) {
        meta.SetProperty(ns, path.c_str(), node.value.c_str(), node.options & kXMP_PropValueIsURI);
        WriteQualifiers(meta, ns, path, node);
        return;
    }
    meta.SetProperty(ns, path.c_str(), "", node.Form());
    WriteQualifiers(meta, ns, path, node);
    if ((node.options & kXMP_PropValueIsStruct) != 0) {
        for (const Node& field : node.children) WriteNode(meta, ns, path + "/" + field.step, field);
        return;
    }
    // Simple items are appended (the toolkit then keeps language alternatives in order); a
    // composite item is created by its index, one past the last.
    size_t index = 0;
    for (const Node& item : node.children) {
        const std::string itemPath = path + IndexStep(++index);
        if (item.IsSimple()) {
            meta.AppendArrayItem(ns, path.c_str(), node.Form(), item.value.c_str(),
                                 item.options & kXMP_PropValueIsURI);
            WriteQualifiers(meta, ns, itemPath, item);
        } else {
            WriteNode(meta, ns, itemPath, item);
        }
    }
}

}  // namespace

void ApplyTemplate(TXMPMeta* working, const TXMPMeta& templ, uint32_t actions) {
    constexpr uint32_t kSupported = kXMPTemplate_IncludeInternalProperties |
                                    kXMPTemplate_ReplaceExistingProperties | kXMPTemplate_AddNewProperties;
    if (working == nullptr) throw XMP_Error(kXMPErr_BadParam, "ApplyTemplate: no working object");
    // We cannot tell internal properties apart, so the caller must ask for them to be included.
    if ((actions & ~kSupported) != 0 || (actions & kXMPTemplate_IncludeInternalProperties) == 0) {
        throw XMP_Error(kXMPErr_Unimplemented, "ApplyTemplate: unsupported actions");
    }
    const bool add = (actions & kXMPTemplate_AddNewProperties) != 0;
    const bool replace = (actions & kXMPTemplate_ReplaceExistingProperties) != 0;

    const std::vector<Schema> source = ReadTree(templ);
    std::vector<Schema> dest = ReadTree(*working);
    TXMPMeta result(*working);
    for (const Schema& schema : source) {
        auto destSchema = std::find_if(dest.begin(), dest.end(),
                                       [&schema](const Schema& s) { return s.uri == schema.uri; });
        if (destSchema == dest.end()) {
            dest.push_back(Schema{schema.uri, {}});
            destSchema = dest.end() - 1;
        }
        for (const Node& property : schema.properties) {
            const Node* before = FindStep(destSchema->properties, property.step);
            const bool existed = before != nullptr;
            const Node original = existed ? *before : Node{};
            Merge(destSchema->properties, property, add, replace);
            const Node* after = FindStep(destSchema->properties, property.step);
            if (after == nullptr || (existed && *after == original)) continue;
            if (existed) result.DeleteProperty(schema.uri.c_str(), property.step.c_str());
            WriteNode(result, schema.uri.c_str(), property.step, *after);
        }
    }
    working->Swap(result);
}

}  // namespace xmpkit::TXMPUtils
