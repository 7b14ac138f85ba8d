#pragma once
// POST /ocr of the stand-in service: multipart "file" (the image),
// "filter_imgtags" and "max_new_tokens"; answers
// {"markdown", "model", "elapsed_sec", "new_tokens"}.

#include "standin/route_handler.hpp"

namespace tavro::standin {

void post_ocr(const httplib::Request& req, httplib::Response& res);

}  // namespace tavro::standin
