// A fresh machine for the editor's tests: printers of a named driver added
// and opened (PRINTER_ALL_ACCESS), closed again at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/test_machine.h"

class EditorMachine {
public:
    bool Create(const std::string& prefix) { return machine_.Create(prefix); }
    ~EditorMachine() { TearDown(); }
    void TearDown() {
        for (HANDLE h : open_) ClosePrinter(h);
        open_.clear();
        machine_.TearDown();
    }
    // Installs the driver (again: harmless) and adds the printer on LPT1:.
    HANDLE Printer(const std::u16string& name, const std::u16string& driver) {
        korv::testsupport::DriverSpec d;
        d.name = driver;
        EXPECT_TRUE(machine_.InstallDriver(d)) << machine_.Error();
        korv::testsupport::PrinterSpec p;
        p.name = name;
        p.driver = driver;
        EXPECT_TRUE(machine_.AddPrinter(p)) << machine_.Error();
        HANDLE h = machine_.OpenPrinter(name);
        if (h) open_.push_back(h);
        return h;
    }
    korv::testsupport::TestMachine& Machine() { return machine_; }

private:
    korv::testsupport::TestMachine machine_;
    std::vector<HANDLE> open_;
};
