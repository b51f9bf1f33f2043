#pragma once

// The interface of the test module's plain component "TestComponent".
class ITestService {
public:
    virtual ~ITestService() = default;
    virtual int answer() const = 0;
};
