"""The layer check on small trees: what it must refuse and what it must let by."""

import os
import tempfile
import unittest

import check_layers


def tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return root


BASE = {
    "json/json.hpp": "#pragma once\n",
    "runtime/runtime.hpp": "#pragma once\n",
    "shell/shell.hpp": '#pragma once\n#include "json/json.hpp"\n',
    "game_manager/game_manager.hpp": '#pragma once\n#include "shell/shell.hpp"\n',
    "state/app_state.hpp": '#pragma once\n#include "game_manager/game_manager.hpp"\n',
    "commands/game/game.cpp": '#include "state/app_state.hpp"\n',
    "app/startup.cpp": '#include "commands/game/game.hpp"\n',
    "log/log.cpp": "#include <cstdio>\nvoid f() { std::fwrite(\"x\", 1, 1, stdout); }\n",
    "assets/tool/embed_assets.cpp": "#include <iostream>\nint main() { std::cout << 1; }\n",
}


class LayerCheck(unittest.TestCase):
    def problems(self, extra):
        folder = tempfile.TemporaryDirectory(prefix="vyr-layers-")
        self.addCleanup(folder.cleanup)
        return check_layers.scan(tree(folder.name, {**BASE, **extra}))

    def test_a_tree_whose_includes_point_down_passes(self):
        self.assertEqual(self.problems({}), [])

    def test_refused(self):
        cases = [
            ("ground includes a module",
             {"net/http_client.cpp": '#include "json/json.hpp"\n\n#include "game_manager/game_manager.hpp"\n'},
             "src/net/http_client.cpp:3: includes game_manager/game_manager.hpp upward (ground -> modules)"),
            ("module includes the managed state",
             {"custom_updater/custom_updater.cpp": '#include "state/app_state.hpp"\n'},
             "src/custom_updater/custom_updater.cpp:1: includes state/app_state.hpp upward (modules -> managed state)"),
            ("module includes its adapter",
             {"overlay_window/overlay_registry.cpp": '#include "commands/overlay/overlay_commands.hpp"\n'},
             "src/overlay_window/overlay_registry.cpp:1: includes commands/overlay/overlay_commands.hpp upward "
             "(modules -> command adapters)"),
            ("adapter includes start-up",
             {"commands/auth/auth.cpp": '  #  include "app/dispatch/dispatcher.hpp"\n'},
             "src/commands/auth/auth.cpp:1: includes app/dispatch/dispatcher.hpp upward (command adapters -> start-up)"),
            ("folder the check does not know",
             {"newthing/x.cpp": "int x;\n"},
             "src/newthing/x.cpp: folder has no floor in scripts/check_layers.py"),
            ("std::cout in a module", {"game_manager/a.cpp": "void f() { std::cout << 1; }\n"},
             "src/game_manager/a.cpp:1: writes to the terminal (std::cout); use log/log.hpp"),
            ("std::cerr after a comment block",
             {"net/a.cpp": "/* a\n comment */ void f() { std::cerr << 1; }\n"},
             "src/net/a.cpp:2: writes to the terminal (std::cerr); use log/log.hpp"),
            ("fwrite to stdout", {"platform/a/a.cpp": "void f() { std::fwrite(p, 1, n, stdout); }\n"},
             "src/platform/a/a.cpp:1: writes to the terminal (a write to stdout/stderr); use log/log.hpp"),
            ("fprintf to stderr", {"shell_qt/q.cpp": 'void f() { fprintf(stderr, "%d", 1); }\n'},
             "src/shell_qt/q.cpp:1: writes to the terminal (a write to stdout/stderr); use log/log.hpp"),
            ("printf", {"app/a.cpp": 'void f() { printf("%d", 1); }\n'},
             "src/app/a.cpp:1: writes to the terminal (printf/puts); use log/log.hpp"),
            ("a POSIX header in a module", {"game_manager/a.cpp": "#include <cstdint>\n#include <unistd.h>\n"},
             "src/game_manager/a.cpp:2: includes the system header <unistd.h>; "
             "what is system-specific goes behind platform/"),
            ("a sys/ header in a module's header", {"game_manager/a.hpp": "#pragma once\n  #  include <sys/stat.h>\n"},
             "src/game_manager/a.hpp:2: includes the system header <sys/stat.h>; "
             "what is system-specific goes behind platform/"),
            ("a socket header in the ground", {"net/a.cpp": "#include <netinet/in.h>\n"},
             "src/net/a.cpp:1: includes the system header <netinet/in.h>; "
             "what is system-specific goes behind platform/"),
            ("errno.h in an adapter", {"commands/game/b.cpp": "#include <errno.h>\n"},
             "src/commands/game/b.cpp:1: includes the system header <errno.h>; "
             "what is system-specific goes behind platform/"),
            ("windows.h at the top", {"app/w.cpp": "#include <windows.h>\n"},
             "src/app/w.cpp:1: includes the system header <windows.h>; "
             "what is system-specific goes behind platform/"),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertIn(expected, self.problems(files))

    def test_a_circle_between_folders_of_one_floor_is_named_with_its_includes(self):
        problems = self.problems({
            "platform/secrets/a.cpp": '#include "platform/file_io/b.hpp"\n',
            "platform/file_io/b.hpp": '#pragma once\n#include "platform/secrets/a.hpp"\n',
        })
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("circle platform/file_io -> platform/secrets -> platform/file_io", problems[0])
        self.assertIn("src/platform/file_io/b.hpp:2", problems[0])
        self.assertIn("src/platform/secrets/a.cpp:1", problems[0])

    def test_let_by(self):
        cases = [
            ("a module using another module", {"process_monitor/p.cpp": '#include "overlay_window/o.hpp"\n'}),
            ("an adapter using its module and the state",
             {"commands/overlay/overlay_commands.cpp":
              '#include "overlay_window/overlay_registry.hpp"\n#include "state/app_state.hpp"\n'}),
            ("a header beside the file", {"platform/autostart/a.cpp": '#include "registry.hpp"\n'}),
            ("a standard header", {"net/a.cpp": "#include <cstdio>\n#include <cerrno>\n#include <climits>\n"}),
            ("a library's header", {"net/a.cpp": "#include <curl/curl.h>\n#include <openssl/ssl.h>\n"}),
            ("the system's headers inside platform/",
             {"platform/sockets/s.cpp": "#include <sys/socket.h>\n#include <unistd.h>\n#include <poll.h>\n"}),
            ("one of our own headers named like a system one", {"net/b.cpp": '#include "net/poll.h"\n'}),
            ("output words in comments and texts",
             {"net/a.cpp": '// std::cout is not used here\nconst char* t = "printf(std::cerr)";\n'
                           "/* std::cout\n printf(x) */\n"}),
            ("snprintf into a buffer", {"net/a.cpp": 'void f() { std::snprintf(b, 4, "%d", 1); }\n'}),
            ("a member called puts", {"net/a.cpp": "void f() { out.puts(x); }\n"}),
        ]
        for name, files in cases:
            with self.subTest(name):
                self.assertEqual(self.problems(files), [])


if __name__ == "__main__":
    unittest.main()
