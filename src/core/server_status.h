#pragma once

// The game server's status through the server-list ping.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/app_handle.h"

namespace norvane {

// Starts one probe for the last stored manifest's server, unless none is stored or a probe runs.
void start_ping(AppHandle& app, App& st);
// Body of a server poll thread: every 10 s, start_ping; never returns.
[[noreturn]] void server_poll_loop(AppHandle& app, App& st);
// Body of one probe thread; its outcome goes to the page ("server") and the log.
void server_status_probe(AppHandle& app, App& st, std::string address);

}  // namespace norvane
