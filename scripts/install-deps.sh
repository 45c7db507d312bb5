#!/usr/bin/env bash
# The one list of Debian 12 packages Velmora needs to build, test and run.
# Run once as root on a fresh machine; when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++-12 cmake ninja-build ccache pkg-config git gdb
  clang-14 libclang-rt-14-dev llvm-14
  # the optimised program's link, which orders its functions (lld); perf for scripts/order_startup_code.py
  lld linux-perf
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libboost-dev libboost-thread-dev libboost-system-dev
  libmbedtls-dev libtomcrypt-dev libtommath-dev libssl-dev
  nlohmann-json3-dev libsodium-dev libgmp-dev libc-ares-dev libcpp-httplib-dev
  # the service schemas and the push subscription: protobuf with protoc, gRPC with its code generator; the
  # distribution's certificate bundle, from which the built-in trust anchors are made
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc ca-certificates python3-protobuf
  # the browser application's log, its settings and file-cache databases, and its display query
  libspdlog-dev libfmt-dev libsqlitecpp-dev libsqlite3-dev libx11-dev
  # the browser layer's UI loop runs on GLib's main context
  libglib2.0-dev
  # build-time data: the public suffix list behind the name resolver's suffix table
  publicsuffix
  # voice codecs, jitter buffer and resampler; echo cancelling, noise suppression and gain control
  libopus-dev libspeex-dev libspeexdsp-dev libwebrtc-audio-processing-dev
  # the fast LZ77 reference of the QuickLZ benchmark
  liblz4-dev
  # locale data for the local-encoding tests
  locales
  # peers and reference implementations used by tests
  python3 python3-pycryptodome python3-nacl python3-cryptography socat sqlite3
  dnsmasq-base python3-dnslib psl iproute2 openssl
  # a static HTTPS file server with headers of the test's own (cached lists of the cloud services)
  nginx-light
  # the test push service (gRPC with byte serializers) and an HTTP proxy for the HTTP client's tests
  python3-grpcio python3-protobuf tinyproxy
  # a faked wall clock for the daily log's rotation tests, and a password database of the test's own for
  # the per-user directories without HOME
  faketime libnss-wrapper
  # the type of image files, beside the image kind detection's tests
  file
  # audio fixtures and their analysis: speech, tones, reference Opus and Speex encoders and decoders
  espeak-ng sox opus-tools speex python3-numpy python3-scipy
  # the sound server's client headers (the library itself is opened at run time), and a real sound server
  # with its command-line clients for the sound backend's tests (null sinks and pipe sources, no sound card)
  libpulse-dev pulseaudio pulseaudio-utils
  # script-value and URL tables of the browser layer; the media-type list for its MIME types; the web UI's
  # bundler (its npm packages come from ui/package-lock.json, below) and the runner of its unit tests
  nodejs media-types esbuild
  # the browser layer's real engine, and the desktop its end-to-end tests run on (a virtual X server, a
  # window manager for minimise, maximise and move-drag, an input driver, window properties, a session bus)
  libwebkit2gtk-4.1-dev xvfb openbox xdotool x11-utils dbus-bin
  # browser resources: application log, WebP frames, stb image decoding and scaling, abseil's splitting;
  # image fixtures (webp tools, imagemagick, gifsicle, apngasm, PIL) and the manifest schema reference
  libspdlog-dev libfmt-dev libwebp-dev libstb-dev libabsl-dev
  webp imagemagick gifsicle apngasm python3-pil python3-jsonschema
  # the program's desktop entry and icons (xdg-desktop-menu, xdg-icon-resource); screenshots in its tests
  xdg-utils
  # the channel passwords' key in the desktop's Secret Service; a keyring daemon and its command-line client
  # for the tests on a private session bus
  libsecret-1-dev gnome-keyring libsecret-tools
  # the CRC-32 that names the server icons a page uploads
  zlib1g-dev
  # desktop notifications (libnotify over the session bus), and a notification daemon for their tests
  libnotify-dev python3-dbusmock dbus-daemon
  # the demo's notifications (scripts/run.sh): relayed to the person's desktop over GLib's D-Bus (python3-gi), or
  # shown on its private X server by a notification daemon
  python3-gi notification-daemon
  # the pipe library's event loop; the hotkey helper's command line; its X input headers (libX11 and libXi
  # are loaded at run time, its tests and bench drive the keyboard with XTest); the remote apps' test client
  libevent-dev libdocopt-dev libxi-dev libxtst-dev python3-websockets
  # the updater: the patches' XZ payload (liblzma) and their binary diffs (libzstd's patch-from frames); the
  # tests make diffs with zstd, read payloads with xz, and hold the installation's lock with flock
  liblzma-dev libzstd-dev zstd xz-utils util-linux
  # the WebRTC layer: GStreamer's webrtcbin with ICE (libnice), RTP payloaders and app elements; the built-in
  # video coders (libvpx for VP8 and VP9, libaom for AV1 encoding, dav1d for AV1 decoding) and libyuv's pixel
  # conversion; an independent WebRTC peer (aiortc) and a STUN server (coturn) for its tests, and ffmpeg
  # (libx264, libvpx and its header trace) and aomenc (aom-tools) for the tests of the bitstream readers, dav1d
  # beside them
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev libnice-dev
  libvpx-dev libaom-dev libdav1d-dev libyuv-dev python3-aiortc coturn ffmpeg aom-tools dav1d
  # a browser as a second independent peer of the layer's interop tests (headless, in a network namespace of
  # the test's own, which iproute2's ip and util-linux's unshare make)
  chromium
  # the video codecs above the layer: libavcodec's version decides which hardware-encoder controls exist; the
  # downloaded OpenH264 library arrives bzip2-compressed (libbz2); the tests load Debian's OpenH264 build in its
  # place (libopenh264-7) and compress with the bzip2 program; the OpenH264 coders compile against the library's
  # public interface header (libopenh264-dev) and link nothing of it
  libavcodec-dev libbz2-dev bzip2 libopenh264-7 libopenh264-dev
  # frame memory and conversion of the video layer: FFmpeg frames (libavutil) and libswscale for the pixel
  # format pairs libyuv has no direct path for
  libavutil-dev libswscale-dev
  # camera capture: the V4L2 headers come with the kernel's (linux-libc-dev); libyuv decodes Motion-JPEG through
  # libjpeg, whose headers the camera tests encode their frames with
  linux-libc-dev libjpeg62-turbo-dev
  # desktop capture on X11: shared-memory reads (libXext), window pixmaps (libXcomposite), the cursor
  # (libXfixes) and the monitors (libXrandr)
  libxext-dev libxcomposite-dev libxfixes-dev libxrandr-dev
  # the Windows parts: Debian's mingw-w64 cross compiler (its headers and import libraries stand for the
  # Windows SDK) and its tools (objdump reads the plug-in's export table), and Wine 8, whose audio service
  # plays into the test sound server and under which the cross-built tests run
  g++-mingw-w64-x86-64 mingw-w64-tools wine64
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# npm: Debian's package where the installed node brings none of its own.
if ! command -v npm >/dev/null 2>&1 && ! dpkg-query -W -f='${Status}' npm 2>/dev/null | grep -q "install ok installed"; then
  missing+=(npm)
fi

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (run as root): ${missing[*]}" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The local-encoding tests need an ISO-8859-1 locale; build it once.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.iso88591$'; then
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i en_US -f ISO-8859-1 en_US.ISO-8859-1 >/dev/null 2>&1 || true
  fi
fi
# The web UI's npm packages, exactly as ui/package-lock.json pins them (again only when the lockfile changed). npm's
# cache and logs stay in the checkout's build folder, not in the person's home.
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -f "$repo/ui/node_modules/.package-lock.json" ] || [ "$repo/ui/package-lock.json" -nt "$repo/ui/node_modules/.package-lock.json" ]; then
  (cd "$repo/ui" && npm_config_cache="$repo/build/npm-cache" \
    npm ci --no-audit --no-fund --no-update-notifier --loglevel=error)
fi
exit 0
