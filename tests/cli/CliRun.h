#pragma once
// Runs one melodrift-cli command line in process and keeps what it printed.

#include "cli/Cli.h"

#include <sstream>
#include <string>
#include <vector>

namespace melodrift::cli {

struct TRun
{
    int Code = -1;
    std::string Out;
    std::string Err;
};

inline TRun RunCommand(const std::vector<std::string>& AArgs)
{
    std::ostringstream out;
    std::ostringstream err;
    TRun run;
    run.Code = RunCli(AArgs, out, err);
    run.Out = out.str();
    run.Err = err.str();
    return run;
}

inline bool Has(const std::string& AText, const std::string& APart)
{
    return AText.find(APart) != std::string::npos;
}

} // namespace melodrift::cli
