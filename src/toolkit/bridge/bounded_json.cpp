/*
 * Parses JSON through the library's SAX interface so the nesting limit is enforced as containers
 * open, not after a tree is built. BoundedBuilder receives each event, places scalars and
 * containers into the value under construction and refuses the first container that would pass the
 * limit; parse_bounded_json then reports which of the two failures stopped the parse.
 */
#include "toolkit/bridge/bounded_json.hpp"

#include <string>
#include <vector>

namespace toolkit {

namespace {

using nlohmann::json;

// Builds the value as the parser reports it, and ends the parse at the first container past the limit. The
// stack holds the open containers; a container's parent gets no sibling while it is open, so the pointers
// into it stay valid.
class BoundedBuilder {
  public:
    explicit BoundedBuilder(std::size_t max_depth) : m_max_depth(max_depth) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(std::string& name) {
        // operator[] creates the member and the next value event fills it; a repeated key gets the
        // same slot back, so its last value wins.
        m_member = &(*m_open.back())[std::move(name)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

    bool too_deep() const { return m_too_deep; }
    json take() { return std::move(m_root); }

  private:
    json* place(json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_member = std::move(value);
        return m_member;
    }
    bool add(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json container) {
        // m_open.size() counts the containers already open. With max_depth 2, "[[1]]" passes but
        // the third '[' of "[[[1]]]" finds two open and stops the parse; max_depth 0 admits only a
        // scalar.
        if (m_open.size() >= m_max_depth) {
            m_too_deep = true;
            return false;
        }
        m_open.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    std::size_t m_max_depth;
    json m_root;
    std::vector<json*> m_open;
    json* m_member = nullptr;
    bool m_too_deep = false;
};

} // namespace

Result<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth) {
    BoundedBuilder builder(max_depth);
    // The final true makes sax_parse strict, so text after the value fails the parse too.
    if (json::sax_parse(text, &builder, json::input_format_t::json, true)) {
        return builder.take();
    }
    if (builder.too_deep()) {
        return Error{"nested deeper than " + std::to_string(max_depth) + " levels"};
    }
    return Error{"not valid JSON text"};
}

} // namespace toolkit
