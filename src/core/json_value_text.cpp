#include "core/json_value_text.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"

namespace tavro {
namespace {

// nlohmann's own dump() writes 1e-05 and 1e+15 and throws on invalid UTF-8.
// Returns true when `value` is a container whose members still have to be written.
bool write_scalar_or_open(json::Writer& out, const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object:
            out.begin_object();
            return true;
        case nlohmann::json::value_t::array:
            out.begin_array();
            return true;
        case nlohmann::json::value_t::string:
            out.string(value.get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::boolean:
            out.boolean(value.get<bool>());
            break;
        case nlohmann::json::value_t::number_integer:
            out.integer(value.get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            out.unsigned_integer(value.get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            out.number(value.get<double>());
            break;
        default:
            out.null();
            break;
    }
    return false;
}

}  // namespace

std::string compact_json_text(const nlohmann::json& value) {
    // The values come from service answers, which may nest arbitrarily deep
    // (nlohmann parses without a depth limit), so the walk keeps its own stack
    // instead of recursing: a deeply nested answer must not overflow the thread's stack.
    struct Open {
        const nlohmann::json* container;
        nlohmann::json::const_iterator next;
    };
    json::Writer out;
    std::vector<Open> open;
    if (write_scalar_or_open(out, value)) open.push_back({&value, value.cbegin()});
    while (!open.empty()) {
        const nlohmann::json& container = *open.back().container;
        if (open.back().next == container.cend()) {
            if (container.is_object()) out.end_object();
            else out.end_array();
            open.pop_back();
            continue;
        }
        const auto member = open.back().next++;
        if (container.is_object()) out.key(member.key());  // std::map order: ascending keys
        if (write_scalar_or_open(out, *member)) open.push_back({&*member, member->cbegin()});
    }
    return std::move(out).take();
}

}  // namespace tavro
