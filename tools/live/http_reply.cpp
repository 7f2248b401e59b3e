#include "http_reply.h"

#include <nlohmann/json.hpp>

namespace ktcap::live {

using Json = nlohmann::json;

const char* lookup(MHD_Connection* connection, MHD_ValueKind kind, const char* key) {
  return MHD_lookup_connection_value(connection, kind, key);
}

std::string header(MHD_Connection* connection, const char* name) {
  const char* value = lookup(connection, MHD_HEADER_KIND, name);
  return value != nullptr ? value : std::string();
}

std::string argument(MHD_Connection* connection, const char* name) {
  const char* value = lookup(connection, MHD_GET_ARGUMENT_KIND, name);
  return value != nullptr ? value : std::string();
}

namespace {

void addCommonHeaders(MHD_Response* response) {
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(
      response, "Content-Security-Policy",
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
      "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

}  // namespace

MHD_Result queue(MHD_Connection* connection, int status, MHD_Response* response, const char* type,
                 bool close) {
  if (response == nullptr) return MHD_NO;
  addCommonHeaders(response);
  if (type != nullptr) MHD_add_response_header(response, "Content-Type", type);
  if (close) MHD_add_response_header(response, "Connection", "close");
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result sendBytes(MHD_Connection* connection, int status, const std::string& bytes,
                     const char* type, bool close) {
  MHD_Response* response = MHD_create_response_from_buffer(
      bytes.size(), const_cast<char*>(bytes.data()), MHD_RESPMEM_MUST_COPY);
  return queue(connection, status, response, type, close);
}

MHD_Result reply(MHD_Connection* connection, int status, const std::string& message, bool close) {
  const Json body = status < 300 ? Json{{"ok", true}} : Json{{"error", message}};
  return sendBytes(connection, status, body.dump(-1, ' ', false, Json::error_handler_t::replace),
                   "application/json", close);
}

MHD_Result reply(MHD_Connection* connection, const ActionResult& result) {
  return reply(connection, result.status, result.message);
}

bool contentLength(const std::string& text, std::size_t* out) {
  if (text.empty() || text.size() > 12) return false;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  *out = value;
  return true;
}

}  // namespace ktcap::live
