#include "shell/media_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <libsoup/soup.h>

namespace tavro {

namespace {

// The state of one answer, owned by its message (object data), so it lives
// exactly as long as the message and is never reached after it is gone.
class MediaStream {
public:
    MediaStream(UniqueFd file, std::vector<BodyPiece> pieces) : file_(std::move(file)), pieces_(std::move(pieces)) {}

    // Appends the next chunk of the body, completes the body after the last
    // one, or ends the answer when the file came up short.
    void feed(SoupServerMessage* msg);

private:
    // Up to one chunk of the current span, read from the file; fewer bytes
    // than asked for means the file is now shorter than planned.
    GBytes* read_chunk(std::size_t wanted, bool& short_read);

    UniqueFd file_;
    std::vector<BodyPiece> pieces_;
    std::size_t piece_ = 0;
    std::uint64_t sent_in_piece_ = 0;
    bool ended_ = false;
};

GBytes* MediaStream::read_chunk(std::size_t wanted, bool& short_read) {
    const FileSpan& span = pieces_[piece_].span;
    auto* buffer = static_cast<char*>(g_malloc(wanted));
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(file_.get(), buffer + got, wanted - got,
                                  static_cast<off_t>(span.offset + sent_in_piece_ + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of a file that shrank, or a read error (a vanished mount)
        got += static_cast<std::size_t>(n);
    }
    short_read = got < wanted;
    sent_in_piece_ += got;
    return g_bytes_new_take(buffer, got);
}

// Ends the answer short of its declared length: the connection is shut down
// and one more byte is queued, whose write then fails, so libsoup ends the
// message and closes the connection through its own error path. (Taking the
// connection away from libsoup instead is unsafe here, inside its write loop,
// and warns when the client has gone already.) The client gets what was sent
// before, then the end of the stream: a broken answer, never a complete one.
void end_answer_short(SoupServerMessage* msg) {
    if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, "", 1);
}

void MediaStream::feed(SoupServerMessage* msg) {
    if (ended_) return;
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (piece_ == pieces_.size()) {
        soup_message_body_complete(body);
        return;
    }
    const BodyPiece& piece = pieces_[piece_];
    if (!piece.text.empty()) {
        soup_message_body_append(body, SOUP_MEMORY_COPY, piece.text.data(), piece.text.size());
        ++piece_;
        return;
    }
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kMediaChunkBytes, piece.span.length - sent_in_piece_));
    bool short_read = false;
    GBytes* chunk = read_chunk(wanted, short_read);
    if (short_read) {
        g_bytes_unref(chunk);
        ended_ = true;
        return end_answer_short(msg);
    }
    soup_message_body_append_bytes(body, chunk);
    g_bytes_unref(chunk);
    if (sent_in_piece_ == piece.span.length) {
        ++piece_;
        sent_in_piece_ = 0;
    }
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer data) { static_cast<MediaStream*>(data)->feed(msg); }

}  // namespace

void stream_media_body(SoupServerMessage* msg, UniqueFd file, std::vector<BodyPiece> pieces) {
    // Sent chunks are dropped, not gathered into a copy of the whole body.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    auto* stream = new MediaStream(std::move(file), std::move(pieces));
    g_object_set_data_full(G_OBJECT(msg), "tavro-media-stream", stream,
                           [](gpointer data) { delete static_cast<MediaStream*>(data); });
    // The handler goes with the message, before its data is freed.
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), stream);
    stream->feed(msg);
}

}  // namespace tavro
