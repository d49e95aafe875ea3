// FakeLibrary.hpp - a fixture for tests that call the exports in this process: the
// library runs on fake platform services (files in memory, a fake registry, a counting
// message box, a fixed clock), starts afresh for each test and is closed after it.
#pragma once

#include "Fakes.hpp"

#include "frame/LibraryState.hpp"
#include "quillforge.h"

#include <gtest/gtest.h>

namespace quillforge::test {

class FakeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame::UsePlatform(fake.Services());
        frame::LibraryStartup();
    }
    void TearDown() override {
        PDBclose();
        frame::UsePlatform(platform::SystemPlatform());
    }
    fakes::FakePlatform fake;
};

}  // namespace quillforge::test
