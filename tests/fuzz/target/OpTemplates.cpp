/*
 * Parses the template text compiled in from OpTemplates.inc into OpTemplate records grouped by op
 * type. parseTemplates reads the text line by line: an "op" line starts a fresh template, and "S",
 * "P", "I" and "O" lines append a scalar param, a tensor param, an input or an output. An "end"
 * line files the template under its op type, and other tags are skipped. opTemplates parses the
 * text once, on its first call, and every call returns that same map.
 */
#include "OpTemplates.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace ume::fuzz {
namespace {

const char kTemplateText[] =
#include "OpTemplates.inc"
    ;

// "I|O|P name type dataType rank dims... q- encoding|qs scale offset|qa axis n (scale offset)... hex|-"
TemplateTensor parseTensor(std::istringstream& line) {
  TemplateTensor t;
  std::string name;
  size_t rank = 0;
  // The type and rank are decimal and the data type is hex, so the stream is switched back to
  // decimal before the rank and dims.
  line >> name >> t.type >> std::hex >> t.dataType >> std::dec >> rank;
  if (name != "-") t.paramName = name;
  t.dims.resize(rank);
  for (uint32_t& d : t.dims) line >> d;
  std::string quant;
  line >> quant;
  std::string number;
  if (quant == "q-") {
    line >> std::hex >> t.undefinedEncoding >> std::dec;
  } else if (quant == "qs") {
    t.quant = TemplateTensor::Quant::ScaleOffset;
    line >> number >> t.offset;
    // The scale is read as a token and converted with strtof, which also accepts hex floats, inf
    // and nan.
    t.scale = std::strtof(number.c_str(), nullptr);
  } else if (quant == "qa") {
    t.quant = TemplateTensor::Quant::PerAxis;
    size_t count = 0;
    line >> t.axis >> count;
    t.axisScaleOffsets.resize(count);
    for (Ume_ScaleOffset_t& so : t.axisScaleOffsets) {
      line >> number >> so.offset;
      so.scale = std::strtof(number.c_str(), nullptr);
    }
  }
  std::string hex;
  line >> hex;
  if (hex != "-") {
    // Two hex digits make one byte, and an odd last digit is dropped: "0a1" gives the single byte
    // 0x0a.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      t.data.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return t;
}

std::map<std::string, std::vector<OpTemplate>> parseTemplates() {
  std::map<std::string, std::vector<OpTemplate>> byOp;
  std::istringstream text(kTemplateText);
  std::string raw;
  OpTemplate current;
  while (std::getline(text, raw)) {
    std::istringstream line(raw);
    std::string tag;
    line >> tag;
    if (tag == "op") {
      current = OpTemplate{};
      line >> current.family >> current.opType;
    } else if (tag == "S") {
      TemplateParam p;
      // The data type and the word are both read as hex, because the hex flag stays set on the
      // line stream.
      line >> p.scalar.name >> std::hex >> p.scalar.dataType >> p.scalar.word;
      current.params.push_back(p);
    } else if (tag == "P") {
      TemplateParam p;
      p.isTensor = true;
      p.tensor = parseTensor(line);
      current.params.push_back(p);
    } else if (tag == "I") {
      current.inputs.push_back(parseTensor(line));
    } else if (tag == "O") {
      current.outputs.push_back(parseTensor(line));
    } else if (tag == "end") {
      byOp[current.opType].push_back(current);
    }
  }
  return byOp;
}

}  // namespace

const std::map<std::string, std::vector<OpTemplate>>& opTemplates() {
  static const std::map<std::string, std::vector<OpTemplate>> templates = parseTemplates();
  return templates;
}

}  // namespace ume::fuzz
