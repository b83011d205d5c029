// studio --root DIR --port N: serves DIR on 127.0.0.1:N (0 picks a free port) until SIGINT or
// SIGTERM. Prints "studio listening on http://127.0.0.1:PORT" once it accepts connections.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/studio/studio.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: studio --root DIR [--port N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535)
        return usage();
    } else {
      return usage();
    }
  }
  if (root.empty())
    return usage();

  // Block the stop signals before any server thread exists, so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  zarn::studio::Server server(root);
  if (!server.start(static_cast<std::uint16_t>(port))) {
    std::fprintf(stderr, "studio: cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  std::printf("studio listening on %s\n", server.url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  return 0;
}
