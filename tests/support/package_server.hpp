/*
 * Serves scripted answers over HTTP on a loopback port, one Route per request path, set through
 * `set`. The constructor registers a single GET handler for every path, binds to a free port,
 * starts listening on a background thread and spins until the server reports running, so url()
 * works as soon as the object exists. answer() records each requested path under the mutex and
 * copies that path's route out. It then answers outside the lock, and a path with no route gets
 * 404. The destructor stops the server and joins its thread.
 */
#pragma once
// A small HTTP server on loopback for download tests: the update manifest,
// packages and signatures, each path with its own scripted answer.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {

// The package server: update manifest, packages and signatures on loopback.
class PackageServer {
public:
    struct Route {
        int status = 200;
        std::string body;
        // When true, the body is sent through a chunked content provider in slices of about a
        // quarter of its size.
        bool chunked = false;                    // no Content-Length
        std::chrono::milliseconds chunk_gap{0};  // pause between chunks
        std::string location;

        static Route reply(int status, std::string body) {
            Route r;
            r.status = status;
            r.body = std::move(body);
            return r;
        }
        // Status 302 with Location `to`; tests pass relative targets such as "/real.zip", which
        // the client resolves against the server.
        static Route redirect(std::string to) {
            Route r = reply(302, "moved");
            r.location = std::move(to);
            return r;
        }
    };

    PackageServer() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        // The port is picked free at bind time and kept for url(), so parallel servers never
        // collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PackageServer() {
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void set(const std::string& path, Route route) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }
    std::vector<std::string> requested() {
        std::lock_guard lock(mutex_);
        return requested_;
    }

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        Route route;
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(req.path);
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return;
            }
            // Copied so the lock is released before the body is sent; `set` can then change routes
            // while a slow chunked answer is still going out.
            route = it->second;
        }
        res.status = route.status;
        if (!route.location.empty()) res.set_header("Location", route.location);
        if (!route.chunked) {
            res.set_content(route.body, "application/octet-stream");
            return;
        }
        // The shared_ptr keeps the body alive for the provider, which httplib calls after answer()
        // has returned.
        auto body = std::make_shared<std::string>(route.body);
        const auto gap = route.chunk_gap;
        res.set_chunked_content_provider("application/octet-stream",
                                         [body, gap](std::size_t offset, httplib::DataSink& sink) {
                                             if (offset >= body->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             // The gap falls only between chunks, never before the
                                             // first.
                                             if (offset > 0) std::this_thread::sleep_for(gap);
                                             // A slice is size/4+1 bytes, capped by what remains:
                                             // a 10-byte body goes out as 3, 3, 3, 1. Any body
                                             // takes at most four data chunks, and an empty body
                                             // ends at once.
                                             const std::size_t n = std::min<std::size_t>(body->size() - offset, body->size() / 4 + 1);
                                             sink.write(body->data() + offset, n);
                                             return true;
                                         });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requested_;
};

}  // namespace tavro::test
