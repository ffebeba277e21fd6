// The peers as test oracles: ImageMagick (/usr/bin/convert), Pillow (the
// Debian /usr/bin/python3) and netpbm (ppmtopcx, pcxtoppm), run as separate
// processes on files in a scratch directory. Native build only.
//
// How each renders a 1-bit PCX: ImageMagick a set bit as black, Pillow a
// set bit as white, netpbm through the header palette (its standard
// black-and-white when that palette is all zero).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/core/pnm.h"
#include "tests/support/host_images.h"

namespace qortest {

enum class Peer { ImageMagick, Pillow, Netpbm };

inline const char* PeerName(Peer peer) {
  switch (peer) {
    case Peer::ImageMagick:
      return "ImageMagick";
    case Peer::Pillow:
      return "Pillow";
    default:
      return "netpbm";
  }
}

inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Runs `command` with sh; true when it exits with 0. The peers' chatter on
// standard error is dropped.
inline bool Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

// Runs a Pillow script with its arguments.
inline bool Python(const std::string& script, const std::string& args) {
  return Shell("/usr/bin/python3 -c \"" + script + "\" " + args);
}

// Whether `peer` renders a page the other way round from the driver and
// codec: a 1-bit page, which the codec renders through its photometric
// (set bit white for 1, black for 0).
inline bool RendersInverted(Peer peer, const PageInfo& info) {
  if (info.bitsPerSample != 1 || info.samplesPerPixel != 1) return false;
  const bool setIsWhite = info.photometric == 1;
  if (peer == Peer::ImageMagick) return setIsWhite;
  if (peer == Peer::Pillow) return !setIsWhite;
  return false;
}

// The peer's rendering of page `page` of `file` as RGB, through a PPM in
// `dir`. False when the peer refuses the file.
inline bool PeerDecode(Peer peer, const std::filesystem::path& file, int page, const std::filesystem::path& dir,
                       Image* out) {
  const std::filesystem::path ppm = dir / "peer-decode.ppm";
  std::filesystem::remove(ppm);
  bool ran = false;
  switch (peer) {
    case Peer::ImageMagick:
      ran = Shell("/usr/bin/convert " + Quoted(file.string() + "[" + std::to_string(page - 1) + "]") +
                  " -depth 8 ppm:" + Quoted(ppm));
      break;
    case Peer::Pillow:
      ran = Python(
          "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.seek(int(sys.argv[2])); "
          "im.convert('RGB').save(sys.argv[3], 'PPM')",
          Quoted(file) + " " + std::to_string(page - 1) + " " + Quoted(ppm));
      break;
    case Peer::Netpbm:
      ran = page == 1 && Shell("pcxtoppm " + Quoted(file) + " > " + Quoted(ppm));
      break;
  }
  return ran && ReadPnmFile(Narrow(ppm), out).ok();
}

// Has the peer write `source` (a PNM of the image) as the PCX `out`. `how`
// is the peer's own choice of kind: for Pillow the mode it converts to
// ("1", "L", "P", "RGB"); for ImageMagick "png8" (through an 8-bit palette
// PNG, which it writes as a 1- or 8-bit PCX) or "" (as the image is); for
// netpbm ppmtopcx's options.
inline bool PeerWrite(Peer peer, const std::string& how, const std::filesystem::path& source,
                      const std::filesystem::path& out) {
  switch (peer) {
    case Peer::ImageMagick:
      if (how == "png8") {
        const std::filesystem::path png = out.string() + ".png";
        return Shell("/usr/bin/convert " + Quoted(source) + " PNG8:" + Quoted(png)) &&
               Shell("/usr/bin/convert " + Quoted(png) + " " + Quoted(out));
      }
      return Shell("/usr/bin/convert " + Quoted(source) + " " + how + " " + Quoted(out));
    case Peer::Pillow:
      return Python("import sys; from PIL import Image; Image.open(sys.argv[1]).convert(sys.argv[2]).save(sys.argv[3])",
                    Quoted(source) + " " + how + " " + Quoted(out));
    case Peer::Netpbm:
      return Shell("ppmtopcx " + how + " " + Quoted(source) + " > " + Quoted(out));
  }
  return false;
}

// ImageMagick's DCX of several images.
inline bool ImageMagickDcx(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& out) {
  std::string command = "/usr/bin/convert";
  for (const auto& s : sources) command += " " + Quoted(s);
  return Shell(command + " " + Quoted(out));
}

}  // namespace qortest
