// wen_view: the game window of one tab of the main program.
#include "navi/games/page_factory.h"
#include "navi/view_start.h"

int main(int argc, char** argv) {
    wdra::view_program program;
    program.known_game = &wdra::is_page_game;
    program.make_page = [](const std::wstring& game, wdra::browser_signals* signals) {
        wdra::game_env_svc env(game);
        env.create_browser(signals);
        return env.browser;
    };
    program.install_services = &wdra::install_page_services;
    return wdra::view_main(argc, argv, program);
}
