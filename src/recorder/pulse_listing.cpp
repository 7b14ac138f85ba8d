/*
 * Wraps the sound server's introspection requests as blocking calls. Each request gets collect as
 * its callback, which converts every reported info struct into a row of a Collected. finish_list
 * then waits on the session for the operation and returns the rows or the server's error. Sink
 * lookups by name or index reuse that path and take the first row. Listing sources drops monitors,
 * and sink-input rows carry what capture needs to choose a stream.
 */
#include "recorder/pulse_listing.hpp"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include <charconv>
#include <string_view>

namespace tavro {

namespace {

// Server fields may be null; they become empty strings.
std::string text_or_empty(const char* text) { return text ? text : ""; }

// A list request's rows, and whether the server refused it.
template <class Row>
struct Collected {
    std::vector<Row> rows;
    bool failed = false;
};

// Callback adapter: `eol` < 0 is a failure, > 0 the end of the list.
template <class Info, class Row, Row (*Convert)(const Info&)>
void collect(pa_context*, const Info* info, int eol, void* userdata) {
    // userdata is the caller's stack-held Collected; it stays valid because the caller waits for
    // the operation before returning.
    auto* out = static_cast<Collected<Row>*>(userdata);
    // Rows reported before a failure stay in the vector, but the failed flag makes finish_list
    // return an error instead.
    if (eol < 0) out->failed = true;
    else if (eol == 0 && info) out->rows.push_back(Convert(*info));
}

DeviceRow sink_row(const pa_sink_info& info) {
    // The sink's monitor source is what an output capture records.
    return {text_or_empty(info.name), text_or_empty(info.description), text_or_empty(info.monitor_source_name)};
}

// Monitors come out as empty names and are dropped by the caller.
DeviceRow input_source_row(const pa_source_info& info) {
    // An index other than PA_INVALID_INDEX means this source monitors a sink.
    if (info.monitor_of_sink != PA_INVALID_INDEX) return {};
    return {text_or_empty(info.name), text_or_empty(info.description), {}};
}

std::optional<ProcessId> process_id_of(const pa_proplist* props) {
    const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    if (text == nullptr) return std::nullopt;
    const std::string_view digits(text);
    ProcessId pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole text must be digits within range: "1234" gives 1234, while "1234 " or "" gives
    // nothing.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return pid;
}

SinkInputRow sink_input_row(const pa_sink_input_info& info) {
    SinkInputRow row;
    row.index = info.index;
    row.sink = info.sink;
    row.stream.pid = process_id_of(info.proplist);
    const char* role = pa_proplist_gets(info.proplist, PA_PROP_MEDIA_ROLE);
    // Only the role "event" marks an event sound; a missing role does not.
    row.stream.event_sound = role != nullptr && std::string_view(role) == "event";
    // An uncorked input counts as playing, which try_candidate ranks first.
    row.stream.active = info.corked == 0;
    if (const char* name = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME)) row.stream.display_name = name;
    return row;
}

template <class Row>
Result<std::vector<Row>> finish_list(PulseSession& session, pa_operation* operation, Collected<Row>& out) {
    // A wait error (timeout, stop or lost connection) takes precedence over a failure the callback
    // flagged.
    if (auto done = session.finish(operation, "读取音频设备"); !done) return std::unexpected(std::move(done.error()));
    if (out.failed) return fail(session.last_error_text());
    return std::move(out.rows);
}

Result<DeviceRow> single_sink(PulseSession& session, pa_operation* operation, Collected<DeviceRow>& out) {
    auto rows = finish_list(session, operation, out);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // A lookup that matched nothing ends with no rows and no failure flag; this reports it with
    // the server's last error text.
    if (rows->empty()) return fail(session.last_error_text());
    return std::move(rows->front());
}

}  // namespace

Result<ServerDefaults> read_server_defaults(PulseSession& session) {
    ServerDefaults defaults;
    auto on_info = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* out = static_cast<ServerDefaults*>(userdata);
        // A null info leaves both names empty.
        if (info == nullptr) return;
        out->source = text_or_empty(info->default_source_name);
        out->sink = text_or_empty(info->default_sink_name);
    };
    // The lambda has no captures, so it converts to the C callback; the defaults live on this
    // stack until finish returns.
    auto done = session.finish(pa_context_get_server_info(session.context(), on_info, &defaults), "读取音频设备");
    if (!done) return std::unexpected(std::move(done.error()));
    return defaults;
}

Result<std::vector<DeviceRow>> list_input_sources(PulseSession& session) {
    Collected<DeviceRow> out;
    auto rows = finish_list(
        session,
        pa_context_get_source_info_list(session.context(), collect<pa_source_info, DeviceRow, input_source_row>, &out),
        out);
    if (!rows) return rows;
    // Removes the empty rows that input_source_row made for monitors.
    std::erase_if(*rows, [](const DeviceRow& row) { return row.name.empty(); });
    return rows;
}

Result<std::vector<DeviceRow>> list_sinks(PulseSession& session) {
    Collected<DeviceRow> out;
    return finish_list(session,
                       pa_context_get_sink_info_list(session.context(), collect<pa_sink_info, DeviceRow, sink_row>, &out),
                       out);
}

Result<std::vector<SinkInputRow>> list_sink_inputs(PulseSession& session) {
    Collected<SinkInputRow> out;
    return finish_list(
        session,
        pa_context_get_sink_input_info_list(session.context(),
                                            collect<pa_sink_input_info, SinkInputRow, sink_input_row>, &out),
        out);
}

Result<DeviceRow> find_sink_by_name(PulseSession& session, const std::string& name) {
    Collected<DeviceRow> out;
    return single_sink(session,
                       pa_context_get_sink_info_by_name(session.context(), name.c_str(),
                                                        collect<pa_sink_info, DeviceRow, sink_row>, &out),
                       out);
}

Result<DeviceRow> find_sink_by_index(PulseSession& session, std::uint32_t index) {
    Collected<DeviceRow> out;
    return single_sink(
        session,
        pa_context_get_sink_info_by_index(session.context(), index, collect<pa_sink_info, DeviceRow, sink_row>, &out),
        out);
}

}  // namespace tavro
