#pragma once
// Compact text of a free-form JSON value, as error messages quote it: no
// spaces, object members in ascending key order, floats in the record float
// form ("1.0", "1e-7"), never throwing on any text inside.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

std::string compact_json_text(const nlohmann::json& value);

}  // namespace tavro
