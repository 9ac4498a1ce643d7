#pragma once
// How the endpoint's messages meet the wire; for the server's sources alone, included before the
// endpoint is instantiated.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/frame.hpp>
#include <websocketpp/processors/hybi13.hpp>

namespace websocketpp::processor {

// Incoming payload bytes are unmasked a word at a time and not checked for UTF-8 as they arrive:
// every text message is parsed whole, which checks its UTF-8 once, and one that is not UTF-8 gets
// the close the processor's own check gave it (appserver's handleMessage). With compression off,
// the bytes are only unmasked and stored.
static_assert(std::is_same<config::asio::permessage_deflate_type,
                           extensions::permessage_deflate::disabled<config::asio::permessage_deflate_config>>::value,
              "payload bytes are stored as they arrive only while compression is off");

template <>
inline size_t hybi13<config::asio>::process_payload_bytes(uint8_t *buf, size_t len, lib::error_code & /*ec*/) {
    if (frame::get_masked(m_basic_header)) {
        size_t key = m_current_msg->prepared_key;
        size_t done = 0;
        for (; len - done >= sizeof key; done += sizeof key) {
            size_t word;
            std::memcpy(&word, buf + done, sizeof word);
            word ^= key;
            std::memcpy(buf + done, &word, sizeof word);
        }
        uint8_t keyBytes[sizeof key];
        std::memcpy(keyBytes, &key, sizeof key);
        for (size_t i = 0; done + i < len; ++i) buf[done + i] ^= keyBytes[i];
        m_current_msg->prepared_key = frame::circshift_prepared_key(key, len - done);
    }
    m_current_msg->msg_ptr->get_raw_payload().append(reinterpret_cast<char *>(buf), len);
    m_bytes_needed -= len;
    return len;
}

} // namespace websocketpp::processor

namespace wire {

using Message = websocketpp::config::asio::message_type;

// A message framed once and sent as it is, to one connection or many: websocketpp would copy the
// payload and check its UTF-8 again, which jsonToString has already made valid.
inline Message::ptr framed(std::string payload, websocketpp::frame::opcode::value opcode) {
    namespace wsframe = websocketpp::frame;
    auto frame = std::make_shared<Message>(nullptr, opcode, 0);
    const wsframe::basic_header basic(opcode, payload.size(), true, false, false);
    frame->set_header(wsframe::prepare_header(basic, wsframe::extended_header(payload.size())));
    frame->get_raw_payload() = std::move(payload);
    frame->set_prepared(true);
    return frame;
}

} // namespace wire
