#include "cli/Cli.h"

#include <iostream>

int main(int argc, char** argv)
{
    // The program writes only through the C++ streams: unsynchronised, a long JSON listing is
    // written in large pieces instead of going through C stdio.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    return melodrift::cli::RunCli(args, std::cout, std::cerr);
}
