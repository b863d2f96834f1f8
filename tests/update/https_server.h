#pragma once
// A local HTTPS file server for the updater tests: python3's http.server
// behind a throwaway self-signed certificate for 127.0.0.1 made with openssl
// at test time. Serves the files of a folder; stops with the object. Four
// paths misbehave instead: "endless" (a body without length that never
// ends), "huge-length" (announces 10^15 bytes, then never ends), "stall"
// (announces 1000 bytes, sends 100, then stands still) and "trickle"
// (announces 1000 bytes, sends one every 200 ms). "redirect-NNN/name"
// answers status NNN with the Location "/name" and a body of its own;
// "late-MS/name" serves "name" after a wait of MS milliseconds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace selvane::update::testing {

class HttpsFileServer {
 public:
  HttpsFileServer(const std::filesystem::path& work, const std::filesystem::path& root) {
    cert_ = work / "cert.pem";
    const auto key = work / "key.pem";
    const std::string make_cert =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key.string() + "' -out '" + cert_.string() +
        "' >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl req failed");

    const std::string script =
        "import http.server, ssl, sys, functools, time\n"
        "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
        "    def log_message(self, *a): pass\n"
        "    def do_GET(self):\n"
        "        if self.path.startswith('/redirect-'):\n"
        "            code, name = self.path[len('/redirect-'):].split('/', 1)\n"
        "            body = b'not the file'\n"
        "            self.send_response(int(code))\n"
        "            self.send_header('Location', '/' + name)\n"
        "            self.send_header('Content-Length', str(len(body)))\n"
        "            self.end_headers()\n"
        "            self.wfile.write(body)\n"
        "            return\n"
        "        if self.path.startswith('/late-'):\n"
        "            ms, name = self.path[len('/late-'):].split('/', 1)\n"
        "            time.sleep(int(ms) / 1000)\n"
        "            self.path = '/' + name\n"
        "            return super().do_GET()\n"
        "        if self.path not in ('/endless', '/huge-length', '/stall', '/trickle'):\n"
        "            return super().do_GET()\n"
        "        self.send_response(200)\n"
        "        if self.path != '/endless':\n"
        "            self.send_header('Content-Length', str(10**15 if self.path == '/huge-length' else 1000))\n"
        "        self.end_headers()\n"
        "        try:\n"
        "            if self.path == '/trickle':\n"
        "                for _ in range(1000):\n"
        "                    self.wfile.write(b'x')\n"
        "                    self.wfile.flush()\n"
        "                    time.sleep(0.2)\n"
        "                return\n"
        "            if self.path == '/stall':\n"
        "                self.wfile.write(b'x' * 100)\n"
        "                self.wfile.flush()\n"
        "                time.sleep(60)\n"
        "            while True:\n"
        "                self.wfile.write(b'x' * 65536)\n"
        "        except OSError:\n"
        "            pass\n"
        "h = functools.partial(Quiet, directory=sys.argv[1])\n"
        "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "c.load_cert_chain(sys.argv[2], sys.argv[3])\n"
        "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
        "print(s.server_address[1], flush=True)\n"
        "s.serve_forever()\n";
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("python3", "python3", "-c", script.c_str(), root.c_str(), cert_.c_str(), key.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::FILE* in = ::fdopen(out[0], "r");
    if (!in || std::fscanf(in, "%d", &port_) != 1) {
      if (in) std::fclose(in);
      stop();
      throw std::runtime_error("the HTTPS test server did not start");
    }
    std::fclose(in);
  }
  ~HttpsFileServer() { stop(); }
  HttpsFileServer(const HttpsFileServer&) = delete;
  HttpsFileServer& operator=(const HttpsFileServer&) = delete;

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  const std::filesystem::path& certificate() const { return cert_; }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  std::filesystem::path cert_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace selvane::update::testing
