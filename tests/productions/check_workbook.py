#!/usr/bin/env python3
"""Reads the sample workbook with independent readers: Python's zipfile, openpyxl, and
LibreOffice converting it to CSV. Usage: check_workbook.py <xlsx_sample program> <mode> <folder>
with mode "openpyxl" or "libreoffice"."""
import csv
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HEADER = ["id", "produced", "copies", "fromLibrary", "folder", "title", "author", "narrator",
          "format", "language", "diskset", "duration", "bookDate"]
TITLE = "Ett år i <Sverige> & \"Norge\""   # the control character is dropped
ROWS = [
    ["C1", datetime.datetime(2024, 12, 5), 2, True, "Filial & <Syd>", TITLE, "Författare",
     "Uppläsare", "Daisy", "sv", "1 av 1", "01:02:05", datetime.datetime(2001, 2, 3)],
    ["C2", datetime.datetime(2024, 12, 6), 1, False, None, "Två", "Författare", "Uppläsare",
     "Daisy", "sv", "1 av 1", None, datetime.datetime(2020, 6, 30)],
    ["C3", datetime.datetime(2024, 12, 6), 1.7976931348623157e308, False, None, "Rad ett\rRad två\r\n",
     "Författare", "Uppläsare", "Daisy", "sv", "1 av 1", None, None],
    ["C9", datetime.datetime(2024, 12, 6), 1, False] + [None] * 9,
    ["C4", datetime.datetime(2024, 12, 7), 3, False, None, "Fyra", "Författare", "Uppläsare", "Daisy", "sv",
     "1 av 1", None, None],
]


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def expect(actual, expected, what):
    if actual != expected:
        fail(f"{what}: {actual!r} != {expected!r}")


def widths():
    # Widest text (dates 10, booleans 5, the title before the control character was dropped) + 2, in 8..60.
    result = []
    for i, name in enumerate(HEADER):
        widest = len(name)
        for row in ROWS:
            value = row[i]
            if value is None:
                continue
            if isinstance(value, datetime.datetime):
                width = 10
            elif isinstance(value, bool):
                width = 5
            elif value == TITLE:
                width = len(TITLE) + 1
            else:
                width = len(str(value))
            widest = max(widest, width)
        result.append(min(max(widest + 2, 8), 60))
    return result


def write_sample(program, folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    out = subprocess.run([program, folder], capture_output=True, text=True, check=False)
    if out.returncode != 0:
        fail("xlsx_sample: " + out.stderr)
    expect(out.stdout.strip(), str(len(ROWS)), "rows written")
    return os.path.join(folder, "sample.xlsx")


def check_zip_and_openpyxl(path):
    import openpyxl
    with zipfile.ZipFile(path) as z:
        expect(z.testzip(), None, "zip test")
        expect(z.namelist(), ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                              "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml"],
               "entries")
        for info in z.infolist():
            expect(info.compress_type, zipfile.ZIP_DEFLATED, info.filename)
    book = openpyxl.load_workbook(path)
    expect(book.sheetnames, ["Produktioner"], "sheet names")
    sheet = book["Produktioner"]
    expect(sheet.freeze_panes, "A2", "frozen header")
    expect(sheet.auto_filter.ref, "A1:M6", "auto-filter")
    expect(sheet.dimensions, "A1:M6", "dimension")
    for i, width in enumerate(widths()):
        letter = openpyxl.utils.get_column_letter(i + 1)
        expect(sheet.column_dimensions[letter].width, width, "width of " + letter)
    header = [c for c in next(sheet.iter_rows(min_row=1, max_row=1))]
    expect([c.value for c in header], HEADER, "header")
    for c in header:
        expect(c.font.b, True, "bold header " + c.coordinate)
    for r, expected in enumerate(ROWS, start=2):
        cells = list(sheet.iter_rows(min_row=r, max_row=r, max_col=13))[0]
        expect([c.value for c in cells], expected, f"row {r}")
    produced, copies, library = sheet["B2"], sheet["C2"], sheet["D2"]
    expect(produced.is_date, True, "produced is a date")
    expect(produced.number_format, "yyyy\\-mm\\-dd", "date format")
    expect(copies.data_type, "n", "copies is a number")
    expect(library.data_type, "b", "fromLibrary is a boolean")
    expect(sheet["F2"].data_type, "s", "title is text")


def check_libreoffice(path, folder):
    office = shutil.which("soffice") or shutil.which("libreoffice")
    if not office:
        fail("LibreOffice (soffice) is not installed; scripts/install-deps installs it")
    with tempfile.TemporaryDirectory() as profile:
        # A private profile, so parallel runs never share LibreOffice's user folder.
        result = subprocess.run(
            [office, "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
             "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir", folder, path],
            capture_output=True, text=True, timeout=240, check=False,
            env=dict(os.environ, HOME=profile))
    csv_path = os.path.join(folder, "sample.csv")
    if result.returncode != 0 or not os.path.exists(csv_path):
        fail("conversion failed: " + result.stdout + result.stderr)
    with open(csv_path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    expect(rows[0], HEADER, "header")
    expect(rows[1], ["C1", "2024-12-05", "2", "TRUE", "Filial & <Syd>", TITLE, "Författare", "Uppläsare",
                     "Daisy", "sv", "1 av 1", "01:02:05", "2001-02-03"], "row 2")
    expect(rows[2], ["C2", "2024-12-06", "1", "FALSE", "", "Två", "Författare", "Uppläsare", "Daisy",
                     "sv", "1 av 1", "", "2020-06-30"], "row 3")
    # The largest double in full; LibreOffice writes a line break in a cell as LF in its CSV.
    expect(rows[3], ["C3", "2024-12-06", "1.7976931348623157E+308", "FALSE", "", "Rad ett\nRad två\n", "Författare",
                     "Uppläsare", "Daisy", "sv", "1 av 1", "", ""], "row 4")
    expect(rows[4], ["C9", "2024-12-06", "1", "FALSE"] + [""] * 9, "row 5")
    expect(rows[5], ["C4", "2024-12-07", "3", "FALSE", "", "Fyra", "Författare", "Uppläsare", "Daisy", "sv",
                     "1 av 1", "", ""], "row 6")
    expect(len(rows), 6, "row count")


def main():
    program, mode, folder = sys.argv[1:4]
    path = write_sample(program, folder)
    if mode == "openpyxl":
        check_zip_and_openpyxl(path)
    else:
        check_libreoffice(path, folder)
    print("OK")


if __name__ == "__main__":
    main()
