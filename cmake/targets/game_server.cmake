# The stand-in game server that answers the server-list ping (demo site, end-to-end tests).
add_executable(norvane-game-server tools/game_server/main.cpp)
target_link_libraries(norvane-game-server PRIVATE norvane_core)
