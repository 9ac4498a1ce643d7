// The floor the runtime is measured against: a bare one-thread WebSocket server doing the JSON
// work of one native call (parse, build a reply, serialise) and serving one in-memory file over HTTP.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

using Server = websocketpp::server<websocketpp::config::asio>;

int main() {
    Server server;
    server.clear_access_channels(websocketpp::log::alevel::all);
    server.clear_error_channels(websocketpp::log::elevel::all);
    const std::string file(1024, 'x');
    server.set_http_handler([&server, &file](websocketpp::connection_hdl hdl) {
        auto con = server.get_con_from_hdl(hdl);
        con->set_status(websocketpp::http::status_code::ok);
        con->set_body(file);
        con->replace_header("Content-Type", "text/html");
    });
    server.set_message_handler([&server](websocketpp::connection_hdl hdl, Server::message_ptr msg) {
        const nlohmann::json request = nlohmann::json::parse(msg->get_payload(), nullptr, false);
        if (!request.is_object()) return;
        nlohmann::json reply = {{"id", request.value("id", "")},
                                {"method", request.value("method", "")},
                                {"data", {{"success", true}, {"returnValue", nlohmann::json::object()}}}};
        websocketpp::lib::error_code ec;
        server.send(hdl, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    websocketpp::frame::opcode::text, ec);
    });
    server.init_asio();
    server.set_reuse_addr(true);
    server.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    server.start_accept();
    websocketpp::lib::error_code ec;
    std::printf("%d\n", server.get_local_endpoint(ec).port());
    std::fflush(stdout);
    server.run();
}
