// The client-database list a server sends for "clientdblist": `rows` rows, the first naming the total; shared
// by the test of long lists and their benchmark.
#pragma once

#include <string>

namespace velmora_test {

inline std::string clientDatabaseList(int rows) {
  std::string list = "notifyclientdblist";
  for (int row = 0; row < rows; ++row) {
    list += row == 0 ? " " : "|";
    list += "cldbid=" + std::to_string(row + 1) + " client_unique_identifier=uid" + std::to_string(row) +
            "= client_nickname=Client\\s" + std::to_string(row) + " client_created=1700000000" +
            " client_lastconnected=1710000000 client_totalconnections=" + std::to_string(row % 97) +
            " client_description=a\\sregular client_lastip=198.51.100." + std::to_string(row % 256);
    if (row == 0) list += " count=" + std::to_string(rows);
  }
  return list;
}

}  // namespace velmora_test
