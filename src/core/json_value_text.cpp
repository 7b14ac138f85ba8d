#include "core/json_value_text.hpp"

#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"

namespace tavro {
namespace {

// nlohmann's own dump() writes 1e-05 and 1e+15 and throws on invalid UTF-8.
void write_value(json::Writer& out, const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object:
            out.begin_object();
            for (const auto& [key, member] : value.items()) {  // std::map order: ascending keys
                out.key(key);
                write_value(out, member);
            }
            out.end_object();
            break;
        case nlohmann::json::value_t::array:
            out.begin_array();
            for (const auto& element : value) write_value(out, element);
            out.end_array();
            break;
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
}

}  // namespace

std::string compact_json_text(const nlohmann::json& value) {
    json::Writer out;
    write_value(out, value);
    return std::move(out).take();
}

}  // namespace tavro
