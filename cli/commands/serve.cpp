// veyra-cli serve
