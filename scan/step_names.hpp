#pragma once

#include <string_view>

namespace fenwyrd {

// How the log names one of the four steps of a run.
struct StepName {
  std::string_view header_line;  // as logged: each step after the first opens with an empty line
  std::string_view completion;   // the step as its completion line names it

  constexpr std::string_view header() const {
    return header_line.substr(header_line.starts_with('\n') ? 1 : 0);
  }
};

inline constexpr StepName COLLECT_FILES_STEP = {"步驟 1/4: 開始搜尋符合條件的檔案...", "步驟 1/4: 檔案搜尋"};
inline constexpr StepName SIZE_GROUPS_STEP = {"\n步驟 2/4: 按檔案大小 (及可選的日期) 進行初步篩選...",
                                              "步驟 2/4: 初步篩選"};
inline constexpr StepName DIGEST_GROUPS_STEP = {"\n步驟 3/4: 計算潛在重複檔案的雜湊值...",
                                                "步驟 3/4: 雜湊值計算"};
inline constexpr StepName REPLACE_DUPLICATES_STEP = {"\n步驟 4/4: 處理並驗證重複檔案...",
                                                     "步驟 4/4: 重複檔案處理"};

// Logged where a run, an undo or a split stops at the front end's request.
inline constexpr std::string_view STOPPED_LINE = "使用者已停止執行。";

}  // namespace fenwyrd
