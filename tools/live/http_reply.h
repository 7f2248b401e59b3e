// http_reply.h - the live view's small HTTP helpers on libmicrohttpd: a
// request's headers and query, and answers with the headers every answer
// of the live view carries (no caching, framing, sniffing or referrers,
// and the page's Content-Security-Policy).
#ifndef KT_TOOLS_LIVE_HTTP_REPLY_H
#define KT_TOOLS_LIVE_HTTP_REPLY_H

#include <microhttpd.h>

#include <cstddef>
#include <string>

#include "actions.h"

namespace ktcap::live {

// A header's or query argument's value; nullptr (lookup) or "" when absent.
const char* lookup(MHD_Connection* connection, MHD_ValueKind kind, const char* key);
std::string header(MHD_Connection* connection, const char* name);
std::string argument(MHD_Connection* connection, const char* name);

// Queues `response` (taking it) with the common headers, its type and, when
// `close`, "Connection: close".
MHD_Result queue(MHD_Connection* connection, int status, MHD_Response* response, const char* type,
                 bool close);
MHD_Result sendBytes(MHD_Connection* connection, int status, const std::string& bytes,
                     const char* type, bool close = false);
// A JSON answer: {"ok": true}, or {"error": message}. A refusal before the
// body was read closes the connection, whose rest is not read.
MHD_Result reply(MHD_Connection* connection, int status, const std::string& message,
                 bool close = false);
MHD_Result reply(MHD_Connection* connection, const ActionResult& result);

// A Content-Length value, when it is a plain decimal number of at most 12 digits.
bool contentLength(const std::string& text, std::size_t* out);

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_HTTP_REPLY_H
