/*
 * Writes values into json::Writer through an overload set chosen by static type: scalars,
 * TaskStatus as its word, string maps, optionals, vectors and any described record, whose fields
 * become an object in schema order. The optional, vector and record templates are declared before
 * they are defined so that nested combinations, such as a vector of records holding optionals,
 * resolve each other. write builds a writer in the requested style and returns its text.
 */
#pragma once
// Writes any described record (record_schema.hpp) through json::Writer:
// every key in declaration order, absent optionals as null, NaN/inf as null.
// records_json.hpp holds the named entry points; this is their engine.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "core/record_schema.hpp"

namespace tavro::record_writer {

inline void write_value(json::Writer& w, const std::string& v) { w.string(v); }
inline void write_value(json::Writer& w, std::int64_t v) { w.integer(v); }
inline void write_value(json::Writer& w, std::uint64_t v) { w.unsigned_integer(v); }
inline void write_value(json::Writer& w, std::uint32_t v) { w.unsigned_integer(v); }
inline void write_value(json::Writer& w, double v) { w.number(v); }
inline void write_value(json::Writer& w, float v) { w.number(v); }
inline void write_value(json::Writer& w, bool v) { w.boolean(v); }
// The enum is written through task_status_word, so TaskStatus::done becomes "done".
inline void write_value(json::Writer& w, TaskStatus v) { w.string(task_status_word(v)); }
inline void write_value(json::Writer& w, const std::map<std::string, std::string>& map) {
    w.begin_object();
    // std::map iterates in ascending key order, so the object's keys come out sorted.
    for (const auto& [key, value] : map) {
        w.key(key);
        w.string(value);
    }
    w.end_object();
}
template <class T>
void write_value(json::Writer& w, const std::optional<T>& v);
template <class T>
void write_value(json::Writer& w, const std::vector<T>& list);
template <schema::Record R>
void write_value(json::Writer& w, const R& record);

template <class T>
void write_value(json::Writer& w, const std::optional<T>& v) {
    if (v) {
        write_value(w, *v);
    } else {
        w.null();
    }
}

template <class T>
void write_value(json::Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& item : list) write_value(w, item);
    w.end_array();
}

template <schema::Record R>
void write_value(json::Writer& w, const R& record) {
    w.begin_object();
    // Only f.key is written; an alias is never emitted.
    schema::for_each_field<R>([&](const auto& f, std::size_t) {
        w.key(f.key);
        write_value(w, record.*(f.member));
    });
    w.end_object();
}

template <class T>
std::string write(const T& value, json::Writer::Style style) {
    json::Writer w(style);
    write_value(w, value);
    return std::move(w).take();
}

}  // namespace tavro::record_writer
