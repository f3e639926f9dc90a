// Writes a sample workbook of productions for the independent readers (tests/productions/
// check_workbook.py): a database in the service's schema in the given folder, the productions
// of December 2024 exported to "sample.xlsx" there, edge values included.
#include <iostream>
#include <string>

#include "MainFormLogic.h"
#include "ProductionsDb.h"
#include "XlsxExportUnit.h"
#include "qzw/FDAC.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: xlsx_sample <folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  try {
    testsupport::TProductionsDb db(folder + "/varnor.sqlite");
    db.AddBook("C1", std::string("Ett år\x01 i <Sverige> & \"Norge\""), 3725, "2001-02-03");
    db.AddBook("C2", "Två", 0, "2020-06-30");
    db.AddProduction("C1", "2024-12-05", 2, true, "Filial & <Syd>");
    db.AddProduction("C2", "2024-12-06", 1, false);
    db.AddProduction("C9", "2024-12-06", 1, false);  // its book row is missing
    db.AddProduction("C1", "2024-11-30", 5, false);  // outside the period
    // Values at the edges: a book date that is NaN, one that is infinite, copies at the end of
    // the double's range, and carriage returns in a title.
    db.AddBook("C3", "Rad ett\rRad två\r\n", 0, "NaN");
    db.AddBook("C4", "Fyra", 0);
    db.Conn.ExecScript("update books set date = 1e999 where id = 'C4';"
                       "insert into productions (id, produced, copies) values ('C3', '2024-12-06', 1.7976931348623157e308);"
                       "insert into productions (id, produced, copies) values ('C4', '2024-12-07', 3);");

    qzw::TQZWQuery q;
    q.SetConnection(&db.Conn);
    q.SetUnidirectional(true);
    q.SetSQL(productions::kProductionsSql);
    q.SetParam(0, "2024-12-01");
    q.SetParam(1, "2024-12-31");
    q.Open();
    std::cout << productions::ExportDataSetToXlsx(&q, folder + "/sample.xlsx", "Produktioner") << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
