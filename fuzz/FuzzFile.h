#pragma once
// The fuzzer's bytes as a file, for readers that open a path (SQLite databases, property lists):
// one file per process under $TMPDIR, rewritten for every input, removed at exit.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace melodrift::fuzz {

class TFuzzFile
{
public:
    explicit TFuzzFile(const char* ASuffix)
    {
        const char* dir = std::getenv("TMPDIR");
        FPath = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/melodrift-fuzz-" +
                std::to_string(getpid()) + ASuffix;
    }
    ~TFuzzFile()
    {
        std::remove(FPath.c_str());
        std::remove((FPath + "-wal").c_str());
        std::remove((FPath + "-shm").c_str());
        std::remove((FPath + ".xml").c_str());
    }
    TFuzzFile(const TFuzzFile&) = delete;
    TFuzzFile& operator=(const TFuzzFile&) = delete;

    // Replaces the file's content with AData; the path to read.
    const std::string& Write(const std::uint8_t* AData, std::size_t ASize)
    {
        std::remove((FPath + "-wal").c_str());
        std::remove((FPath + "-shm").c_str());
        if (std::FILE* file = std::fopen(FPath.c_str(), "wb")) {
            if (ASize > 0)
                std::fwrite(AData, 1, ASize, file);
            std::fclose(file);
        }
        return FPath;
    }

private:
    std::string FPath;
};

} // namespace melodrift::fuzz
