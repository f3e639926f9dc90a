// A production database in the service's own schema for the exporter's tests and benchmark,
// filled with plain inserts.
#pragma once

#include <string>

#include "VarnorDataModuleUnit.h"
#include "platform/Sqlite.h"
#include "platform/Variant.h"

namespace testsupport {

class TProductionsDb {
public:
  // Opens the file at path and runs the service's own create script, so tests use exactly the
  // tables and columns the service makes.
  explicit TProductionsDb(const std::string& path) {
    Conn.Open(path);
    Conn.ExecScript(varnor::TVarnorDataModule::kCreateScript);
  }
  // Only id, title, duration and date vary; the other book columns get fixed values. A Variant
  // duration lets tests pass a number, text or null.
  void AddBook(const std::string& id, const std::string& title, const platform::Variant& duration,
               const platform::Variant& date = platform::Variant::Null()) {
    platform::TSqliteStatement st = Conn.Prepare(
        "insert into books (id, title, author, narrator, format, language, diskset, duration, date, type) "
        "values (:id, :title, 'Författare', 'Uppläsare', 'Daisy', 'sv', '1 av 1', :duration, :date, 'AUDIO')");
    st.Bind(":id", id);
    st.Bind(":title", title);
    st.Bind(":duration", duration);
    st.Bind(":date", date);
    st.Execute();
  }
  // The folder defaults to null, the value a production recorded without a folder has.
  void AddProduction(const std::string& id, const std::string& produced, int copies, bool fromLibrary,
                     const platform::Variant& folder = platform::Variant::Null()) {
    platform::TSqliteStatement st = Conn.Prepare(
        "insert into productions (id, produced, copies, fromLibrary, folder) values (:id, :produced, :copies, :lib, :folder)");
    st.Bind(":id", id);
    st.Bind(":produced", produced);
    st.Bind(":copies", copies);
    st.Bind(":lib", fromLibrary);
    st.Bind(":folder", folder);
    st.Execute();
  }

  // Public so tests can query the database or switch its journal mode directly.
  platform::TSqliteConnection Conn;
};

}  // namespace testsupport
