#version 450
// No resources: reads only the last word of the 120-byte push constants.
layout(local_size_x = 1) in;
layout(push_constant) uniform Push {
    uint words[30];
} push;
shared uint last;

void main() {
    last = push.words[29];
}
