-- Opens the session that ardour_session.lua saved and prints what Ardour and the plug-in restored.
--
--   ardour7-lua ardour_reopen.lua SESSION_FOLDER FORMAT
--
-- The session was saved with Ultra Mode on: the latency shows what the plug-in restored from its
-- own state, the control values what Ardour restored. Result lines start with "VARLOMO".

local folder, format = arg[1], arg[2]

local function fail (message)
	print ("VARLOMO ERROR " .. message)
	error (message)
end

if not folder or not format then fail ("usage: ardour_reopen.lua SESSION_FOLDER FORMAT") end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
if backend:isnil () then fail ("no Dummy backend") end
backend:set_device_name ("Sine Wave 1K, 1/3 Oct")

load_session (folder, "varlomo")
if not Session then fail ("cannot open the session again") end

local route = Session:route_by_name ("Varlomo " .. format)
if route:isnil () then fail ("no track in the reopened session") end
local processor = route:to_track ():nth_plugin (0)
if processor:isnil () then fail ("no plug-in in the reopened session") end

Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (500000)
print ("VARLOMO LATENCY reopened " .. tostring (processor:signal_latency ()))

local automatable = processor:to_automatable ()
for parameter in automatable:all_automatable_params ():iter () do
	local control = automatable:automation_control (parameter, false)
	if not control:isnil () then
		print (string.format ("VARLOMO VALUE reopened %s=%.4f", control:desc ().label, control:get_value ()))
	end
end

Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
close_session ()
print ("VARLOMO REOPENED")
