#pragma once

namespace Shader::IR {
struct Program;
}

namespace Shader::Optimization {

// Gives every dword the shader reads through guest pointer chains rooted in
// its user data a slot in the flat user-data buffer (recorded on the read),
// generates the walker that fills those slots and refreshes the Info's flat
// buffer from the current user data.
void FlattenExtendedUserdataPass(IR::Program& program);

} // namespace Shader::Optimization
