#pragma once

namespace norg::system::io {

class IStream;

// An object that writes itself to a stream and reads itself back; inherited
// as a virtual base. True means success; implementations turn the transfer
// functions' exceptions into false.
class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual bool readFromStream(IStream& stream) = 0;
    virtual bool writeToStream(IStream& stream) = 0;
};

} // namespace norg::system::io
