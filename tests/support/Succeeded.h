#pragma once

#include "base/ErrorOr.h"

#include <gtest/gtest.h>

// ASSERT_TRUE(succeeded(driver.setFormat(format))): a failure says why.
template<typename T>
::testing::AssertionResult succeeded(const ErrorOr<T> &result)
{
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.errorText().toStdString();
}
