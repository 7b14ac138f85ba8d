#pragma once
// Sends a planned media body (media_ranges.hpp) to the client of one libsoup
// server message, reading the file's spans from an open descriptor one chunk
// at a time, each read only once the client has taken the chunk before. The
// memory a request holds is one chunk, whatever the file's or the range's
// size, and nothing is mapped: a file that another program cuts or rewrites
// while it is sent cannot fault the process (a mapped page past a new end
// raises SIGBUS).
//
// A file that ends before its planned length ends that answer: the client's
// connection is closed short of the declared Content-Length, so the client
// sees a broken answer rather than a complete one. The program goes on.

#include <vector>

#include "core/unique_fd.hpp"
#include "shell/media_ranges.hpp"

typedef struct _SoupServerMessage SoupServerMessage;

namespace tavro {

// The bytes read and sent per step.
inline constexpr std::size_t kMediaChunkBytes = 64 * 1024;

// Starts sending `pieces` as the body of `msg`, whose status and headers
// (Content-Length included) the caller has set. Called from the server's
// handler; the rest runs from the message's signals on the server's thread.
// The descriptor and the pieces live as long as the message.
void stream_media_body(SoupServerMessage* msg, UniqueFd file, std::vector<BodyPiece> pieces);

}  // namespace tavro
