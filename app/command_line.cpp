/*
 * Turns the program's arguments into one CommandLine value and supplies the help and version
 * texts. Parsing goes left to right in a single pass and keeps no state between calls. The first
 * help or version option, or the first error, ends it at once, so what follows is not looked at.
 * Printing and exiting are left to the caller, which acts on `action`.
 */
#include "app/command_line.h"

namespace tobrel {

namespace {

// Builds a fresh value, so that options accepted before the error, such as --verbose, do not
// survive in it.
CommandLine failure(std::string error) {
    CommandLine command;
    command.action = CommandLine::Action::fail;
    command.error = std::move(error) + " (см. tobrel --help)";
    return command;
}

// Shown in two error texts only; the names really accepted are decided by watchFormatFromName, so
// the two have to be changed together.
constexpr std::string_view formatsList = "waybar, i3bar или plain";

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
    CommandLine command;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        if (argument == "-h" || argument == "--help") {
            // Drops whatever earlier arguments set: after `--verbose --help` the result has
            // verbose == false.
            command = {};
            command.action = CommandLine::Action::showHelp;
            return command;
        }
        if (argument == "--version") {
            command = {};
            command.action = CommandLine::Action::showVersion;
            return command;
        }
        if (argument == "--verbose") {
            command.verbose = true;
            continue;
        }
        if (argument == "--ip") {
            if (command.action != CommandLine::Action::startTray) {
                return failure("--ip не сочетается с --watch");
            }
            command.action = CommandLine::Action::printAddresses;
            continue;
        }
        std::string_view name;
        if (argument == "--watch") {
            // The format is the next argument, whatever it looks like: `--watch --help` looks up a
            // format named "--help". Without a next argument the read below would run past the
            // end.
            if (at + 1 == arguments.size()) {
                return failure("для --watch нужен формат: " + std::string(formatsList));
            }
            name = arguments[++at];
        } else if (argument.starts_with("--watch=")) {
            // 8 is the length of "--watch=". With nothing after the sign the name is empty and
            // still goes through the format lookup.
            name = argument.substr(8);
        } else {
            return failure("неизвестный параметр «" + std::string(argument) + "»");
        }
        // Tested before the name is looked up, so a second --watch is reported as a repeat even
        // when its format is unknown.
        if (command.action == CommandLine::Action::watch) {
            return failure("--watch указан дважды");
        }
        if (command.action == CommandLine::Action::printAddresses) {
            return failure("--ip не сочетается с --watch");
        }
        const std::optional<WatchFormat> format = watchFormatFromName(name);
        if (!format) {
            return failure("неизвестный формат «" + std::string(name) + "»; доступны " +
                           std::string(formatsList));
        }
        command.action = CommandLine::Action::watch;
        command.format = *format;
    }
    // Reached with no arguments, or with --verbose alone, the action is still the default
    // startTray.
    return command;
}

// The literals join into one string, so each line needs its own \n. Nothing ties this text to
// parseCommandLine: a new option must be added in both.
std::string helpText() {
    return "Использование: tobrel [ПАРАМЕТР]\n"
           "Флаг страны публичного IP-адреса и качество соединения в панели.\n"
           "\n"
           "Без параметров запускает Tobrel в области уведомлений; если он уже запущен,\n"
           "второй экземпляр сразу завершается.\n"
           "\n"
           "  --watch ФОРМАТ  печатать состояние запущенного Tobrel для текстовой панели:\n"
           "                  строку сразу и новую при каждом изменении; ФОРМАТ — waybar,\n"
           "                  i3bar или plain; ждёт, пока Tobrel не запустится\n"
           "      --ip        напечатать публичные адреса запущенного Tobrel: IPv4, затем\n"
           "                  IPv6, если он есть, по одному в строке\n"
           "      --verbose   писать в стандартный поток ошибок, почему не удалась\n"
           "                  проверка (например, почему флаг устарел)\n"
           "  -h, --help      показать эту справку и выйти\n"
           "      --version   показать версию и выйти\n"
           "\n"
           "Для сценариев: D-Bus, имя org.tobrel.Tobrel, объект /org/tobrel/Tobrel,\n"
           "интерфейс org.tobrel.Tobrel1. Подробнее: man tobrel\n";
}

std::string versionText(std::string_view version) {
    return "tobrel " + std::string(version) + "\n";
}

}  // namespace tobrel
