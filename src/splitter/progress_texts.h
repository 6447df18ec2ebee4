#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

// Sent once, before the input's lines are counted.
inline constexpr std::string_view COUNTING_NOTICE = "请稍后……正在计算文件大小……";
// Sent once, when a job has written and closed its last part.
inline constexpr std::string_view DONE_NOTICE = "完成";

// Sent once per part, after the part was created and its head written:
// lead, part number in decimal, middle, the part's file name.
struct PartNotice {
  std::string_view lead;
  std::string_view middle;

  std::string text(std::uint64_t part_number, std::string_view file_name) const {
    std::string notice(lead);
    notice += std::to_string(part_number);
    notice += middle;
    notice += file_name;
    return notice;
  }
};
inline constexpr PartNotice PART_NOTICE{"请稍后……正在生成第", "个文件："};

}  // namespace kestrune
