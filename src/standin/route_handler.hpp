#pragma once
// A route of the stand-in service as cpp-httplib calls it, declared without
// cpp-httplib's header (a large one) for the headers of single routes.

#include <functional>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tavro::standin {

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

}  // namespace tavro::standin
